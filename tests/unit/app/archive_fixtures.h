// Files and archives for the self-update tests: archives written by tests/support/make_archive.py
// from a JSON description (Python's zipfile and tarfile), and small file helpers. Header-only.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.h"
#include "support/command.h"

namespace libdrov::app::fixtures {

inline std::string read_file(const std::filesystem::path& path) {
  return base::fs::read_file(path).value_or("");
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

// The archives `specs` describe (one Python run for all), each written to `{dir}/archive-{i}`;
// their bytes, all empty when the script failed.
inline std::vector<std::string> make_archives(std::vector<nlohmann::json> specs,
                                              const std::filesystem::path& dir) {
  for (std::size_t i = 0; i < specs.size(); ++i)
    specs[i]["out"] = (dir / ("archive-" + std::to_string(i))).string();
  const auto spec_file = dir / "archives.json";
  std::ofstream(spec_file) << nlohmann::json(specs).dump();
  const auto made =
      test::run_command({"python3", DROVANE_SOURCE_DIR "/tests/support/make_archive.py"}, spec_file);
  std::vector<std::string> out(specs.size());
  if (made.status != 0) return out;
  for (std::size_t i = 0; i < specs.size(); ++i) out[i] = read_file(specs[i]["out"].get<std::string>());
  return out;
}

inline std::string make_archive(const nlohmann::json& spec, const std::filesystem::path& dir) {
  return make_archives({spec}, dir).front();
}

// The archive a tool (`argv`, run inside `src`) writes to `src`/`out`; removed from there.
inline std::string tool_archive(const std::filesystem::path& src, const std::vector<std::string>& argv,
                                const std::string& out) {
  if (test::run_command(argv, {}, src.string()).status != 0) return {};
  std::string bytes = read_file(src / out);
  std::filesystem::remove(src / out);
  return bytes;
}

// Every path below `dir`, relative, sorted; for showing that nothing else was written.
inline std::vector<std::string> tree_of(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace libdrov::app::fixtures
