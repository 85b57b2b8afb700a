#include "llm/tools/mcp/http_exchange.h"

namespace libdrov::llm::tools::mcp {

base::http::Client make_mcp_http_client(std::string_view user_agent, std::chrono::milliseconds limit) {
  base::http::ClientOptions options;
  options.user_agent = std::string(user_agent);
  options.timeout = limit;
  auto client = base::http::Client::create(std::move(options));
  if (client) return std::move(*client);
  return base::http::Client();
}

base::http::Headers mcp_headers(const std::map<std::string, std::string>& configured,
                                std::initializer_list<base::http::Header> extra) {
  base::http::Headers headers;
  for (const auto& [name, value] : configured) headers.push_back({name, value});
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

PostThreads::~PostThreads() { stop_all(); }

void PostThreads::run(std::function<void(std::stop_token)> body, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const Entry& e) { return e.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  entries_.push_back(Entry{std::jthread([body = std::move(body), done](std::stop_token stop) {
                             body(stop);
                             done->store(true);
                           }),
                           done, id});
}

void PostThreads::stop(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.id == id) e.thread.request_stop();
  }
}

void PostThreads::stop_all() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (auto& e : entries) e.thread.request_stop();
  entries.clear();
}

}  // namespace libdrov::llm::tools::mcp
