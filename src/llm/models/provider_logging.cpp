/*
 * Turns the requests, events, answers and failures handed in by the provider code into JSON lines
 * of that provider's packet file. The log functions check the level, build a JSON payload and pass
 * it to write_packet_log, which redacts by member name, masks the remembered keys, appends the
 * line and rolls the file once it is too large. PacketLoggedStream feeds the same path from a
 * chunk stream. The shared state is the clock, the remembered keys and the roll lock. A key is
 * masked by value only in records written after remember_packet_secrets has seen it, so that call
 * must come first.
 */
#include "llm/models/provider_logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/app_dirs.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/secret_mask.h"
#include "base/unicode.h"
#include "logging/rolling_file_sink.h"
#include "logging/setup.h"

namespace libdrov::llm::models {
namespace {

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

// Atomic, so the clock can be swapped while other threads stamp records. It never holds null,
// because set_packet_log_clock puts system_now in the place of null.
std::atomic<PacketClock> g_clock{&system_now};

constexpr char kPacketExtension[] = ".jsonl";

// The remembered keys: replaced whole on each change, so a record reads them without copying.
std::mutex g_secrets_mutex;
// Starts as an empty list and is only ever replaced by another list, so readers never get a null
// pointer.
std::shared_ptr<const std::vector<std::string>> g_secrets =  // guarded by g_secrets_mutex
    std::make_shared<const std::vector<std::string>>();

// The lock covers just the copy of the pointer. That copy keeps its list alive and unchanged even
// if remember_packet_secrets puts a longer one in place while a record is being masked.
std::shared_ptr<const std::vector<std::string>> packet_secrets() {
  std::lock_guard lock(g_secrets_mutex);
  return g_secrets;
}

// Must be lower case: is_packet_secret_key searches for these words in the lower-cased key, so a
// capital letter here would never match.
constexpr std::array<std::string_view, 8> kSecretWords{"api_key",  "apikey", "authorization", "cookie",
                                                       "password", "secret", "token",         "x-api-key"};

// Changes ASCII capitals only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Masks the pieces between "&" signs after the first "?" and leaves the text before it alone:
// "/list?page=2&token=abc" becomes "/list?page=2&token=***".
std::string mask_query_text(const std::string& text) {
  const std::size_t mark = text.find('?');
  if (mark == std::string::npos) return text;
  std::string out = text.substr(0, mark + 1);
  std::string_view query = std::string_view(text).substr(mark + 1);
  while (true) {
    // For the last piece amp is npos, so substr takes all that is left and the loop ends. Empty
    // pieces pass through: "?a=1&" keeps its closing "&".
    const std::size_t amp = query.find('&');
    out += mask_sensitive_pair(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The log directory, kept private: packet lines hold whole conversations.
std::optional<std::filesystem::path> packet_dir() {
  auto dir = base::ensure_log_dir();
  if (!dir) return std::nullopt;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
  // test. A directory owned by another user is refused as well, and then no record is written.
  if (::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  // The mode is changed only when it differs from 0700. If it cannot be tightened, the record is
  // given up rather than written to a directory others may read.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir->c_str(), 0700) != 0) return std::nullopt;
  return *std::move(dir);
}

// Appends the line; returns the file's size after it (0 when unknown).
std::uint64_t append_line(const std::filesystem::path& path, const std::string& line) {
  // O_APPEND puts each write at the current end of the file, which lets several threads append
  // without a lock. O_NOFOLLOW makes the open fail when the file name is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    logging::log_debug(logging::kSdkTarget, "Failed to write packet log: {}", std::strerror(errno));
    return 0;
  }
  struct stat st {};
  // The mode given to open counts only when the file is created, so a file that already exists
  // with other permissions is set to 0600 here.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  std::size_t done = 0;
  // write may take only part of the line, so the loop goes on from the bytes already done. A
  // signal that interrupts it before any byte is written just means another try; other failures
  // end the loop, and what was written stays.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      logging::log_debug(logging::kSdkTarget, "Failed to write packet log: {}", std::strerror(errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The size is read after the write and so includes lines added by other threads. The 0 for an
  // unknown size never passes the limit in roll_if_large, so no roll follows.
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  ::close(fd);
  return size;
}

// One roll at a time keeps the archive window in order. Appends take no lock: a line written to
// a file that was just moved lands, whole, in the newest archive.
std::mutex g_roll_mutex;

// The packet file rolls like the other logs: past the same size it moves into the archive
// directory as "drovane-packet-{id}.1.jsonl", and so on up to the same window.
void roll_if_large(const std::filesystem::path& dir, const std::string& stem, std::uint64_t size) {
  // The limit is read on each call. The size from the append decides cheaply whether the lock is
  // needed at all: a file exactly at the limit is not rolled yet.
  const std::uint64_t limit = logging::log_roll_bytes();
  if (size <= limit) return;
  const std::filesystem::path file = dir / (stem + kPacketExtension);
  // Two threads may both see a size past the limit. The second one waits here, then measures the
  // file again and leaves a freshly started one alone, so one overflow does not cause two rolls.
  std::lock_guard lock(g_roll_mutex);
  struct stat st {};
  // Another writer may have rolled it in the meantime.
  if (::lstat(file.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= limit) return;
  (void)logging::roll_into_archive({file, dir / "archive", stem, limit, std::string(kPacketExtension)});
}

nlohmann::json tool_call_payload(const OpenAiToolCall& call) {
  return {{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}};
}

// Optional members are left out when the message has none, so a reader of the log can tell a
// missing tool_calls from an empty list, which is written as [].
nlohmann::json message_payload(const OpenAiMessage& m) {
  nlohmann::json out = {{"role", role_name(m.role)}, {"content", m.content}};
  if (m.reasoning_content) out["reasoning_content"] = *m.reasoning_content;
  if (m.tool_calls) {
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& call : *m.tool_calls) calls.push_back(tool_call_payload(call));
    out["tool_calls"] = std::move(calls);
  }
  if (m.tool_call_id) out["tool_call_id"] = *m.tool_call_id;
  return out;
}

}  // namespace

// Passing null goes back to the system clock. The returned pointer can be handed in again later to
// restore the earlier clock.
PacketClock set_packet_log_clock(PacketClock clock) {
  return g_clock.exchange(clock != nullptr ? clock : &system_now);
}

std::string format_packet_timestamp(std::chrono::system_clock::time_point time) {
  // floor, unlike a plain cast, rounds down for times before 1970 too, so the nanoseconds left
  // over are never negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Picks the shortest of three widths that loses nothing: 500'000'000 ns gives ".500", 1'500'000
  // ns gives ".001500" and 1 ns gives ".000000001". A whole second gets no fraction.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1000 == 0) {
    out += fmt::format(".{:06}", nanos / 1000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

// The words match anywhere in the key, so "X-Api-Key" and "access_token" are secret, and so is
// "max_tokens", because it contains "token".
bool is_packet_secret_key(std::string_view key) {
  const std::string lowered = ascii_lower(key);
  for (std::string_view word : kSecretWords)
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

std::string mask_sensitive_pair(std::string_view piece) {
  const std::string_view name = piece.substr(0, piece.find('='));
  if (is_packet_secret_key(name)) return std::string(name) + "=***";
  return std::string(piece);
}

// The key is tested before the value is looked at, so a secret member loses its whole value, even
// an object or array. Other values go back to redact_packet_payload, and the two functions call
// each other down the tree.
nlohmann::json redact_map_entry(std::string_view key, nlohmann::json value) {
  if (is_packet_secret_key(key)) return "***";
  return redact_packet_payload(std::move(value));
}

nlohmann::json redact_packet_payload(nlohmann::json payload) {
  // Depth is bounded by the readers that made the value (128 levels), so recursion is safe.
  if (payload.is_object()) {
    // Objects are rebuilt member by member, while arrays are changed in place. Values are moved,
    // not copied, since the payload belongs to this call.
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, value] : payload.items()) out[key] = redact_map_entry(key, std::move(value));
    return out;
  }
  if (payload.is_array()) {
    for (auto& element : payload) element = redact_packet_payload(std::move(element));
    return payload;
  }
  if (payload.is_string()) return mask_query_text(payload.get_ref<const std::string&>());
  return payload;
}

void remember_packet_secrets(std::span<const std::string> keys) {
  // Held from the duplicate check to the swap, so two threads adding keys at once cannot lose each
  // other's additions.
  std::lock_guard lock(g_secrets_mutex);
  std::vector<std::string> next;
  for (const std::string& key : keys) {
    if (!base::text::is_maskable_secret(key)) continue;
    // Keys are kept without outer white space, so " k " and "k" count as one entry. The next two
    // checks drop keys already remembered and repeats within this call.
    const std::string trimmed(base::unicode::trim(key));
    if (std::find(g_secrets->begin(), g_secrets->end(), trimmed) != g_secrets->end()) continue;
    if (std::find(next.begin(), next.end(), trimmed) != next.end()) continue;
    next.push_back(trimmed);
  }
  // With nothing new the current list stays in place. This is the usual case, as resolve_provider
  // passes in the configured keys on each call.
  if (next.empty()) return;
  next.insert(next.begin(), g_secrets->begin(), g_secrets->end());
  g_secrets = std::make_shared<const std::vector<std::string>>(std::move(next));
}

// Unlike redact_packet_payload, this looks for the secret values themselves and not for telling
// names, so it also finds a key quoted in the middle of a conversation text.
nlohmann::json mask_packet_secrets(nlohmann::json payload, std::span<const std::string> secrets) {
  // Depth is bounded by the readers that made the value (128 levels), so recursion is safe.
  if (payload.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, value] : payload.items()) {
      out[base::text::mask_secret_values(key, secrets)] = mask_packet_secrets(std::move(value), secrets);
    }
    return out;
  }
  if (payload.is_array()) {
    for (auto& element : payload) element = mask_packet_secrets(std::move(element), secrets);
    return payload;
  }
  if (payload.is_string())
    return base::text::mask_secret_values(payload.get_ref<const std::string&>(), secrets);
  return payload;
}

void write_packet_log(ProviderVariant provider, std::string_view operation, std::string_view direction,
                      nlohmann::json payload) {
  // A payload value with a throwing conversion (invalid UTF-8 is written lossily) is dropped.
  try {
    // Checked before the record is built, so without a usable directory no redaction work is done.
    const auto dir = packet_dir();
    if (!dir) return;
    const std::string id(provider_id(provider));
    nlohmann::json record = {{"timestamp", format_packet_timestamp(g_clock.load()())},
                             {"provider", id},
                             {"operation", operation},
                             {"direction", direction},
                             {"payload", redact_packet_payload(std::move(payload))}};
    // Runs after the redaction by name, and only on the payload: the other members are fixed ids
    // and short labels. The local pointer keeps the list alive while it is in use.
    if (const auto secrets = packet_secrets(); !secrets->empty()) {
      record["payload"] = mask_packet_secrets(std::move(record["payload"]), *secrets);
    }
    const std::string stem = "drovane-packet-" + id;
    const std::uint64_t size =
        append_line(*dir / (stem + kPacketExtension), base::json::write(record) + "\n");
    roll_if_large(*dir, stem, size);
  } catch (...) {
  }
}

void log_chat_request(ProviderVariant provider, std::string_view operation,
                      const std::vector<OpenAiMessage>& messages,
                      const std::optional<std::vector<nlohmann::json>>& tools) {
  if (!packet_log_enabled()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : messages) list.push_back(message_payload(m));
  // tools is null when the caller passed none, which sets that case apart from an empty list.
  nlohmann::json payload = {{"messages", std::move(list)}, {"tools", nullptr}};
  if (tools) payload["tools"] = *tools;
  write_packet_log(provider, operation, "request", std::move(payload));
}

void log_openai_request(ProviderVariant provider, std::string_view operation,
                        const client::ChatCompletionsRequest& request) {
  if (!packet_log_enabled()) return;
  // The request is written out as its JSON body and parsed back, so that the redaction can walk it
  // as a tree. A body that does not parse leaves no record.
  auto value = base::json::parse(client::request_body(request));
  if (!value) return;
  write_packet_log(provider, operation, "raw_request", std::move(*value));
}

void log_messages_request(ProviderVariant provider, std::string_view operation,
                          const messages_client::MessagesRequest& request) {
  if (!packet_log_enabled()) return;
  std::string body;
  messages_client::serialize_messages_request(request, body);
  auto value = base::json::parse(body);
  if (!value) return;
  write_packet_log(provider, operation, "raw_request", std::move(*value));
}

void log_messages_stream_event(ProviderVariant provider, const messages_client::StreamEvent& event) {
  if (!packet_log_enabled()) return;
  // The event is converted before write_packet_log is entered, so that function's own catch does
  // not cover a throw here.
  try {
    write_packet_log(provider, "stream_chat", "raw_event", messages_client::serialize_stream_event(event));
  } catch (...) {
    // An event without a JSON form is not written.
  }
}

void log_messages_response(ProviderVariant provider, const messages_client::MessagesResponse& response) {
  if (!packet_log_enabled()) return;
  try {
    write_packet_log(provider, "chat", "raw_response",
                     messages_client::serialize_messages_response(response));
  } catch (...) {
  }
}

void log_gemini_request(std::string_view operation, const nlohmann::json& request) {
  if (!packet_log_enabled()) return;
  write_packet_log(ProviderVariant::Gemini, operation, "raw_request", request);
}

void log_ollama_request(std::string_view operation, const client::OllamaChatRequest& request) {
  if (!packet_log_enabled()) return;
  write_packet_log(ProviderVariant::Ollama, operation, "raw_request", client::chat_request_json(request));
}

void log_openai_stream_event(ProviderVariant provider, const nlohmann::json& chunk) {
  if (!packet_log_enabled()) return;
  write_packet_log(provider, "stream_chat", "raw_event", chunk);
}

void log_raw_json_event(ProviderVariant provider, const nlohmann::json& event) {
  if (!packet_log_enabled()) return;
  write_packet_log(provider, "stream_chat", "raw_event", event);
}

void log_raw_json_response(ProviderVariant provider, const nlohmann::json& response) {
  if (!packet_log_enabled()) return;
  write_packet_log(provider, "chat", "raw_response", response);
}

void log_openai_response(ProviderVariant provider, std::string_view operation,
                         const nlohmann::json& response) {
  if (!packet_log_enabled()) return;
  write_packet_log(provider, operation, "raw_response", response);
}

void log_provider_error(ProviderVariant provider, std::string_view operation, std::string_view message) {
  if (!packet_log_enabled()) return;
  write_packet_log(provider, operation, "error", {{"message", message}});
}

PacketLoggedStream::PacketLoggedStream(std::unique_ptr<ChatChunkStream> inner, ProviderVariant provider)
    : inner_(std::move(inner)), provider_(provider) {}

// An empty item marks the end of the stream and is not logged. Otherwise the item is logged before
// it is handed on, as its chunk or its error.
std::optional<base::Result<ChatChunk>> PacketLoggedStream::next(const std::stop_token& stop) {
  auto item = inner_->next(stop);
  if (item) log_item(*item ? &**item : nullptr, *item ? nullptr : &item->error());
  return item;
}

std::optional<base::Result<const ChatChunk*>> PacketLoggedStream::next_in_place(ChatChunk& spare,
                                                                                const std::stop_token& stop) {
  // Here the item already holds a pointer to the chunk, so logging needs no copy of it.
  auto item = inner_->next_in_place(spare, stop);
  if (item) log_item(*item ? **item : nullptr, *item ? nullptr : &item->error());
  return item;
}

// One of the two pointers is set and the other is null; the chunk is used without a further test
// when there is no failure. The failure branch needs no level check, as log_provider_error makes
// it.
void PacketLoggedStream::log_item(const ChatChunk* chunk, const base::Error* failure) const {
  if (failure != nullptr) {
    log_provider_error(provider_, "stream_chat", failure->message);
  } else if (packet_log_enabled()) {
    write_packet_log(provider_, "stream_chat", "event", to_json(*chunk));
  }
}

}  // namespace libdrov::llm::models
