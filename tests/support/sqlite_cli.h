// Reads SQLite files the way a person would: through the `sqlite3` command-line tool, so tests see
// what reached the file rather than what the connection under test believes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace libdrov::testing {

// The output of `sqlite3 -batch DB` given SQL on its standard input (rows one per line, columns
// separated by "|", errors included), or "<sqlite3 failed>" when the tool could not be run.
inline std::string sqlite3_query(const std::filesystem::path& db, const std::string& sql) {
  static int counter = 0;
  const auto script = std::filesystem::temp_directory_path() /
                      ("sqlite3-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sql");
  std::ofstream(script, std::ios::binary) << sql << ";\n";
  const std::string command = "sqlite3 -batch '" + db.string() + "' < '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<sqlite3 failed>";
  std::string out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  std::filesystem::remove(script);
  return out;
}

// The bytes of a file, empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace libdrov::testing
