#include "llm/tools/builtin/browser_rpc.h"

#include <climits>
#include <cstring>
#include <system_error>

#include <dlfcn.h>
#include <fmt/format.h>

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

// A symbol of this library: its loaded object is the addon in Node, the test binary in tests.
void anchor() {}

std::filesystem::path find_addon_directory() {
  std::error_code ec;
  Dl_info info{};
  // dladdr names the main program by the path it was started with, which may be relative to a
  // directory the process has since left; /proc/self/exe is always the real file.
  if (::dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    auto file = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (!ec) return file.parent_path();
  }
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

// Found while the library loads, before anything can change the current directory.
const std::filesystem::path kAddonDirectory = find_addon_directory();

}  // namespace

std::string rpc_request_line(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
  std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":";
  base::json::append_string(line, method);
  line += ",\"params\":";
  base::json::append(line, params);
  line += "}\n";
  return line;
}

base::Result<RpcResponse> read_rpc_response(std::string_view line) {
  auto response = base::record::read_json<RpcResponse>(base::unicode::trim(line));
  if (!response) return base::fail(std::string(kUnreadableResponse), std::move(response.error()));
  return std::move(*response);
}

std::string exit_status_text(const base::process::ExitStatus& status) {
  if (status.signal == 0) return fmt::format("exit status: {}", status.code);
  const char* name = ::sigabbrev_np(status.signal);
  if (name == nullptr) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} (SIG{})", status.signal, name);
}

std::string browser_partition_key(std::string_view partition) {
  const std::string_view key = base::unicode::trim(partition);
  return key.empty() ? std::string("default") : std::string(key);
}

const std::filesystem::path& addon_directory() { return kAddonDirectory; }

std::vector<std::string> resolve_worker_args(const std::vector<std::string>& args,
                                             const std::filesystem::path& base_dir) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    if (arg.empty() || arg.front() == '/' || arg.front() == '-' || base_dir.empty()) {
      out.push_back(arg);
    } else {
      out.push_back(base::unicode::from_utf8_lossy((base_dir / arg).lexically_normal().string()));
    }
  }
  return out;
}

}  // namespace libdrov::llm::tools::builtin
