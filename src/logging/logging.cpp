#include "logging/logging.h"

#include <memory>
#include <mutex>
#include <system_error>

#include <spdlog/logger.h>

#include "logging/level.h"
#include "logging/log_dir.h"
#include "logging/setup.h"

namespace libdrov::logging {

constinit std::atomic<int> detail::max_level{0};

namespace {

namespace fs = std::filesystem;

std::mutex setup_mutex;
bool setup_attempted = false;  // guarded by setup_mutex

// Written once under setup_mutex before `max_level` is published with release order, and never
// freed: records may still arrive from other threads while the process exits.
spdlog::logger* main_logger = nullptr;
spdlog::logger* sdk_logger = nullptr;
std::atomic<std::uint64_t> roll_bytes{kRollBytes};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::err;
}

int max_level_of(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Off: return 0;
    case LevelFilter::Error: return static_cast<int>(Level::Error);
    case LevelFilter::Warn: return static_cast<int>(Level::Warn);
    case LevelFilter::Info: return static_cast<int>(Level::Info);
    case LevelFilter::Debug: return static_cast<int>(Level::Debug);
    case LevelFilter::Trace: return static_cast<int>(Level::Trace);
  }
  return 0;
}

spdlog::logger* make_logger(std::string name, std::shared_ptr<RollingFileSink> sink) {
  auto* logger = new spdlog::logger(std::move(name), std::move(sink));
  // Our filter runs before a record reaches the logger; the logger itself passes everything.
  logger->set_level(spdlog::level::trace);
  logger->set_error_handler([](const std::string&) {});
  return logger;
}

void set_up(const SetupOptions& options) {
  roll_bytes.store(options.roll_bytes, std::memory_order_relaxed);
  const std::optional<fs::path> dir = resolve_log_dir();
  if (!dir) return;
  const LevelFilter level = level_from_environment();
  const fs::path archive = *dir / "archive";
  std::error_code ignored;
  fs::create_directories(archive, ignored);

  auto main_sink = RollingFileSink::open({*dir / "drovane.log", archive, "drovane", options.roll_bytes});
  if (!main_sink) return;
  auto sdk_sink =
      RollingFileSink::open({*dir / "drovane-sdk.log", archive, "drovane-sdk", options.roll_bytes});
  if (!sdk_sink) return;

  main_logger = make_logger("libdrov", *std::move(main_sink));
  sdk_logger = make_logger(std::string(kSdkTarget), *std::move(sdk_sink));
  detail::max_level.store(max_level_of(level), std::memory_order_release);
}

}  // namespace

void init_logging_with(const SetupOptions& options) {
  std::lock_guard lock(setup_mutex);
  if (setup_attempted) return;
  // Set before anything is tried: a set-up that fails is never attempted again.
  setup_attempted = true;
  try {
    set_up(options);
  } catch (...) {
    // spdlog and the file system report some failures by throwing; either way logging stays off.
  }
}

void init_logging() { init_logging_with(SetupOptions{}); }

std::uint64_t log_roll_bytes() { return roll_bytes.load(std::memory_order_relaxed); }

void log(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > detail::max_level.load(std::memory_order_acquire)) return;
  spdlog::logger* logger = target == kSdkTarget ? sdk_logger : main_logger;
  if (logger == nullptr) return;
  try {
    logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  } catch (...) {
  }
}

}  // namespace libdrov::logging
