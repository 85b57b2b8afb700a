// The maker's service as the application services meet it in tests: a scripted server on
// 127.0.0.1 behind a TLS front whose certificate the settings trust, answering each path with the
// reply routed to it (404 otherwise) and recording every request.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_settings.h"
#include "config/app_config.h"
#include "support/loopback_server.h"
#include "support/tls_front.h"

namespace libdrov::app::fixtures {

struct Reply {
  int status = 200;
  base::http::Headers headers;
  std::string body;
};

inline std::filesystem::path test_dir(std::string_view what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto dir = std::filesystem::temp_directory_path() /
                   (std::string(what) + "." + info->test_suite_name() + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class ServiceServer {
 public:
  ServiceServer()
      : server_(
            test::each_request([this](const test::RecordedRequest& request, test::Connection& connection) {
              const std::string path = request.target.substr(0, request.target.find('?'));
              Reply reply{404, {}, "not found"};
              {
                std::lock_guard lock(mutex_);
                if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
              }
              connection.respond(reply.status, reply.headers, reply.body);
            })),
        front_(server_, test_dir("tls")) {
    test::clear_proxy_environment();
  }

  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  void route_json(const std::string& path, std::string body) {
    route(path, {200, {{"Content-Type", "application/json"}}, std::move(body)});
  }

  std::string url(std::string_view path) const { return front_.url(path); }
  std::vector<test::RecordedRequest> requests() const { return server_.requests(); }
  const std::string& ca_file() const { return front_.ca_file(); }

  // Settings that fetch the welcome document from `welcome_api` with these runtime settings and
  // trust this server.
  AppServiceSettings settings(std::string welcome_api, config::RuntimeConfig runtime = {}) const {
    AppServiceSettings settings;
    settings.extra_ca_file = front_.ca_file();
    settings.load_config = [welcome_api, runtime]() -> base::Result<config::AppConfig> {
      auto config = config::embedded_app_config();
      if (!config) return config;
      config->drovane_api = config::sections::DrovaneApiConfig{welcome_api};
      config->runtime = runtime;
      return config;
    };
    return settings;
  }
  AppServiceSettings settings() const { return settings(url("/welcome.json")); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;  // guarded by mutex_
  test::LoopbackServer server_;
  test::TlsFront front_;
};

}  // namespace libdrov::app::fixtures
