// load_app_config with a realistic user file (10 providers, 5 MCP servers) and a runtime file
// whose stored default matches, so a warm load reads both files and writes nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "config/load.h"

namespace {

namespace fs = std::filesystem;

// Replaces whatever the path held. The stream is a temporary, destroyed at the end of the
// statement, so the text is flushed and the file closed before the function returns and a load can
// read it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string user_file() {
  const char* models[] = {"gpt-4o",        "gpt-5.2",          "claude-sonnet-4.5", "gemini-2.5-pro",
                          "deepseek-chat", "qwen3-coder-plus", "glm-4.6",           "kimi-k2.5",
                          "MiniMax-M2",    "my-local-model"};
  std::string providers;
  for (int i = 0; i < 10; ++i) {
    // Doubled braces are literal braces for fmt. The key is the index padded with zeros to 32
    // digits, so the ten keys differ. Provider 9 gets an empty model_id but keeps "my-local-model"
    // as its model_name.
    providers += fmt::format(
        R"({}{{"provider_brand":"Brand {}","provider_protocol":"OpenAICompatible","provider_id":"p{}",)"
        R"("model_id":"{}","model_name":"{}","base_url":"https://api{}.example.com/v1",)"
        R"("api_key":"sk-{:032}","provider_desc":"Provider number {}","temperature":"0.7","top_p":0.95,)"
        R"("context_window":128000,"modalities_input":"Text,Image"}})",
        i ? "," : "", i, i, i < 9 ? models[i] : "", models[i], i, i, i);
  }
  std::string servers;
  // Indexes 0, 2 and 4 become servers started by a command, 1 and 3 remote ones with a URL, a
  // header and enabled set to false. The comma precedes every entry but the first, which keeps the
  // JSON valid.
  for (int i = 0; i < 5; ++i) {
    servers += i % 2 == 0
                   ? fmt::format(R"({}"local{}":{{"command":"npx","args":["-y","@scope/server-{}"],)"
                                 R"("env":{{"TOKEN":"t{}","MODE":"x"}}}})",
                                 i ? "," : "", i, i, i)
                   : fmt::format(R"({}"remote{}":{{"type":"streamableHttp","mcp_url":"https://mcp{}.example/)"
                                 R"(mcp","headers":{{"Authorization":"Bearer b{}"}},"enabled":false}})",
                                 i ? "," : "", i, i, i);
  }
  return fmt::format(R"({{"providers":[{}],"mcpServers":{{{}}}}})", providers, servers);
}

void BM_LoadAppConfig(benchmark::State& state) {
  // The process id in the name keeps two benchmark processes running at once from sharing, and
  // deleting, one directory.
  const fs::path home = fs::temp_directory_path() / fmt::format("drovane-bench-{}", ::getpid());
  ::setenv("HOME", home.c_str(), 1);
  // Cleared so that settings inherited from the calling shell cannot redirect the load or change
  // its outcome.
  for (const char* v : {"DROVANE_CONFIG_FILE", "DROVANE_CONFIG_DIR", "DROVANE_RUNTIME_CONFIG_FILE",
                        "DROVANE_RUNTIME_CONFIG_DIR", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY",
                        "GEMINI_API_KEY", "OPENROUTER_API_KEY", "DROVANE_MODEL"}) {
    ::unsetenv(v);
  }
  write(home / ".drov" / "drovane.json", user_file());
  // p3 and gemini-2.5-pro belong together: they are the id and model that user_file writes for
  // index 3. Change them in both places.
  write(home / ".drov" / "drovane-runtime.json",
        R"({"default_provider_id":"p3","default_model_id":"gemini-2.5-pro","language":"en"})");
  std::size_t providers = 0;
  for (auto _ : state) {
    auto config = libdrov::config::load_app_config();
    if (!config) {
      state.SkipWithError(config.error().chain().c_str());
      // Leaves the loop but not the function, so that the directory is still removed below.
      break;
    }
    providers = config->providers.size();
    benchmark::DoNotOptimize(config);
  }
  state.counters["providers"] = static_cast<double>(providers);
  // With an error code, remove_all reports a failed deletion there instead of throwing out of the
  // benchmark.
  std::error_code ignored;
  fs::remove_all(home, ignored);
}
BENCHMARK(BM_LoadAppConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
