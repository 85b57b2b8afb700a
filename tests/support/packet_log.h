// The packet-log file of one provider id as the tests read it: the records in order, parsed,
// and a way to start from an empty file.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_dirs.h"

namespace libdrov::test {

inline std::filesystem::path packet_log_path(std::string_view provider_id) {
  return *base::ensure_log_dir() / ("drovane-packet-" + std::string(provider_id) + ".jsonl");
}

inline void clear_packet_log(std::string_view provider_id) {
  std::filesystem::remove(packet_log_path(provider_id));
}

inline std::vector<nlohmann::json> packet_records(std::string_view provider_id) {
  std::vector<nlohmann::json> out;
  std::ifstream in(packet_log_path(provider_id));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// "{operation} {direction}" of each record, e.g. "stream_chat raw_request".
inline std::vector<std::string> packet_kinds(std::string_view provider_id) {
  std::vector<std::string> out;
  for (const nlohmann::json& record : packet_records(provider_id)) {
    out.push_back(record["operation"].get<std::string>() + " " + record["direction"].get<std::string>());
  }
  return out;
}

}  // namespace libdrov::test
