#include "app/device_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/process/child_process.h"
#include "base/process/pipe_io.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdLength = 32;
// Bigger files cannot hold an identity; they are not read further.
constexpr std::size_t kMaxIdFileBytes = 4096;
// ioreg answers in well under a second; a program that hangs is given up on.
constexpr std::chrono::milliseconds kProgramTimeLimit{10000};
constexpr std::size_t kMaxProgramOutput = std::size_t{8} << 20;

// The machine id is not to be shown to others as it is: the identity derived from it is an HMAC
// keyed by it over this application's own fixed id, so it names the computer for us alone.
constexpr std::array<unsigned char, 16> kApplicationId = {0x6d, 0x1c, 0x9a, 0x52, 0xe8, 0x37, 0x4b, 0x0f,
                                                          0xa4, 0x21, 0x7e, 0xc3, 0x58, 0x96, 0x0d, 0xb2};

bool is_hex_id(std::string_view text) {
  return text.size() == kIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string display(const fs::path& path) { return base::unicode::from_utf8_lossy(path.native()); }

// Only a regular file is read: opening a FIFO or a terminal in its place would wait for a writer
// that may never come.
std::optional<std::string> read_small_file(const fs::path& path) {
  auto content = base::fs::read_file(path, kMaxIdFileBytes, base::fs::FileKinds::RegularOnly);
  if (!content) return std::nullopt;
  return std::move(*content);
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path when it can be run: the name itself when it holds a "/", else the first
// executable of that name in PATH.
std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return fs::path(name);
    return std::nullopt;
  }
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr) return std::nullopt;
  std::string_view rest = path_var;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Runs the program and returns its standard output when it exits with status 0 in time.
std::optional<std::string> run_for_output(const fs::path& program, const std::vector<std::string>& args) {
  base::process::ChildRequest request;
  request.argv.push_back(program.string());
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.stdout_stream = base::process::Stdio::pipe();
  auto child = base::process::ChildProcess::start(request);
  if (!child) return std::nullopt;

  std::string output;
  bool too_long = false;
  const auto wait = base::runtime::Wait::within(kProgramTimeLimit);
  std::array<char, 16384> buffer{};
  const base::process::IoResult read =
      base::process::read_until_end(child->stdout_pipe().get(), buffer, wait, [&](std::string_view bytes) {
        too_long = output.size() + bytes.size() > kMaxProgramOutput;
        if (!too_long) output.append(bytes);
        return !too_long;
      });
  const bool complete = read.end == base::process::IoEnd::Done && !too_long;
  std::optional<base::process::ExitStatus> status;
  if (complete) status = child->wait(wait);
  if (!status) status = child->terminate(std::chrono::milliseconds::zero());
  if (!complete || !status->success()) return std::nullopt;
  return output;
}

std::optional<std::string> machine_specific_id(const fs::path& machine_id_file) {
  const std::optional<std::string> content = read_small_file(machine_id_file);
  if (!content) return std::nullopt;
  const std::string machine_id = base::unicode::to_ascii_lower(base::unicode::trim(*content));
  if (!is_hex_id(machine_id)) return std::nullopt;
  std::array<unsigned char, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(hex_value(machine_id[i * 2]) << 4 | hex_value(machine_id[i * 2 + 1]));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), kApplicationId.data(),
           kApplicationId.size(), digest.data(), &digest_length) == nullptr ||
      digest_length < 16) {
    return std::nullopt;
  }
  base::UuidBytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return base::uuid_simple(base::as_uuid_v4(bytes));
}

std::optional<std::string> ioreg_platform_id(const fs::path& program) {
  const std::optional<std::string> output = run_for_output(program, {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!output) return std::nullopt;
  return platform_uuid_from_ioreg(*output);
}

std::string load_or_create(const DeviceIdSources& sources) {
  if (const std::optional<std::string> stored = read_small_file(device_id_path())) {
    if (std::optional<std::string> id = parse_device_id(*stored)) return *std::move(id);
  }
  std::string id;
  if (std::optional<std::string> platform = query_platform_id(sources)) {
    id = *std::move(platform);
  } else {
    id = base::uuid_simple(base::random_uuid_v4());
  }
  (void)write_device_id(id);
  return id;
}

}  // namespace

fs::path device_id_path() { return base::app_dir(base::AppDirKind::Home) / "device_id"; }

std::optional<std::string> parse_device_id(std::string_view text) {
  if (!base::unicode::is_valid_utf8(text)) return std::nullopt;
  std::string id = base::unicode::to_lower(base::unicode::trim(text));
  if (!is_hex_id(id)) return std::nullopt;
  return id;
}

std::optional<std::string> platform_uuid_from_ioreg(std::string_view output) {
  const std::string text = base::unicode::from_utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    const std::size_t first = line.find('"');
    const std::size_t last = line.rfind('"');
    if (first == std::string_view::npos || first == last) continue;
    return std::string(line.substr(first + 1, last - first - 1));
  }
  return std::nullopt;
}

std::optional<std::string> query_platform_id(const DeviceIdSources& sources) {
  std::optional<std::string> candidate;
  if (const std::optional<fs::path> program = find_program(sources.ioreg_program)) {
    candidate = ioreg_platform_id(*program);
  } else {
    candidate = machine_specific_id(sources.machine_id_file);
  }
  if (!candidate) return std::nullopt;
  std::erase(*candidate, '-');
  std::string id = base::unicode::to_lower(*candidate);
  if (!is_hex_id(id)) return std::nullopt;
  return id;
}

base::Result<void> write_device_id(std::string_view id) {
  const fs::path path = device_id_path();
  if (auto parent = base::ensure_parent_dir(path); !parent) return parent;
  // Without a reader, a FIFO in the file's place fails the open at once instead of holding it.
  const base::process::OwnedFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.valid()) {
    return base::fail(fmt::format("Failed to create device ID file at {}", display(path)),
                      base::Error(std::system_category().message(errno)));
  }
  std::string_view rest = id;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(file.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      return base::fail(fmt::format("Failed to write device ID to {}", display(path)),
                        base::Error(std::system_category().message(errno)));
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::string load_or_create_device_id() { return load_or_create_device_id(DeviceIdSources{}); }

std::string load_or_create_device_id(const DeviceIdSources& sources) {
  try {
    return load_or_create(sources);
  } catch (...) {
    // Only an allocation failure gets here; an identity that is made up still keeps callers going.
    return base::uuid_simple(base::random_uuid_v4());
  }
}

}  // namespace libdrov::app
