// A scripted browser worker for tests (fake_browser_worker.mjs run by real Node): its script file,
// the core_browser configuration that runs it, and the log of the requests it received. Each
// fake has a directory of its own under the test's temporary directory. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/sections/browser_tool.h"

namespace libdrov::test {

class FakeBrowserWorker {
 public:
  // `runs`: one list of steps per start of the worker (see fake_browser_worker.mjs).
  FakeBrowserWorker(const std::string& name, const nlohmann::json& runs) {
    dir_ = std::filesystem::temp_directory_path() / ("browser-fake-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    script_ = dir_ / "script.json";
    std::ofstream(script_) << nlohmann::json{{"runs", runs}}.dump();
    config.worker_command = "node";
    config.worker_args = {std::string(DROVANE_SOURCE_DIR) + "/tests/support/fake_browser_worker.mjs",
                          script_.string()};
  }

  // {"pid", "start", "request"} of every request the worker's processes received.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(script_.string() + ".log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  config::sections::ToolBrowserConfig config;

 private:
  std::filesystem::path dir_;
  std::filesystem::path script_;
};

// A step that answers with these members: [{"reply": members}].
inline nlohmann::json reply_step(nlohmann::json members) {
  return nlohmann::json::array({{{"reply", std::move(members)}}});
}

}  // namespace libdrov::test
