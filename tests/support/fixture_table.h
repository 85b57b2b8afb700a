// Tab-separated case tables under tests/fixtures, whose cells are often JSON strings (so tabs,
// line breaks and any byte can be written). Header-only; fixtures are small.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace libdrov::testing {

// The whole of DROVANE_FIXTURES_DIR/<relative>; empty when the file is missing.
inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows of DROVANE_FIXTURES_DIR/<relative>, each split at tabs; empty when the file is missing.
inline std::vector<std::vector<std::string>> read_table(const std::string& relative) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/" + relative);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

// A cell holding a JSON string, decoded.
inline std::string json_cell(const std::string& cell) {
  return nlohmann::json::parse(cell).get<std::string>();
}

// A cell holding a JSON string whose characters are bytes (U+0000-U+00FF), so that invalid
// UTF-8 can be written: the bytes.
inline std::string byte_cell(const std::string& cell) {
  const std::string utf8 = json_cell(cell);
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 >= utf8.size()) {
      bytes.push_back(static_cast<char>(c));
    } else {
      bytes.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    }
  }
  return bytes;
}

}  // namespace libdrov::testing
