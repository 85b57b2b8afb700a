#include "config/runtime_config.h"

#include "base/app_dirs.h"
#include "base/fs/replace_file.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "base/unicode.h"

namespace libdrov::config {
namespace {

bool trim_selection_part(std::optional<std::string>& value) {
  if (!value) return false;
  const std::string_view trimmed = base::unicode::trim(*value);
  if (trimmed.empty()) {
    value.reset();
    return true;
  }
  if (trimmed.size() == value->size()) return false;
  *value = std::string(trimmed);
  return true;
}

}  // namespace

base::Result<RuntimeConfig> runtime_config_from_json(std::string_view text) {
  return base::record::read_json<RuntimeConfig>(text);
}

bool normalize_runtime_selection(RuntimeConfig& runtime) {
  const bool provider = trim_selection_part(runtime.default_provider_id);
  const bool model = trim_selection_part(runtime.default_model_id);
  return provider || model;
}

std::string runtime_config_to_json(const RuntimeConfig& runtime) {
  return base::json::write_pretty(base::record::write_value(runtime));
}

std::mutex& runtime_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

base::Result<void> save_runtime_config_locked(const RuntimeConfig& runtime) {
  // Serialising allocates; an allocation failure is a failure of this save, not of the caller.
  try {
    return base::fs::replace_file(base::runtime_config_path(), runtime_config_to_json(runtime));
  } catch (const std::exception& e) {
    return base::fail(e.what());
  }
}

base::Result<void> save_runtime_config(const RuntimeConfig& runtime) {
  std::lock_guard lock(runtime_file_mutex());
  return save_runtime_config_locked(runtime);
}

}  // namespace libdrov::config
