#include "config/runtime_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/fs/replace_file.h"
#include "base/json/read.h"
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

bool is_setting(std::string_view key) {
  static constexpr auto kNames = RuntimeConfig::kRecord.names();
  return std::find(kNames.begin(), kNames.end(), key) != kNames.end();
}

// The members of the document that are not settings: none when the generic reader refuses it.
std::optional<nlohmann::json> other_members_of(std::string_view text, std::string& failure) {
  auto document = base::json::parse(text);
  if (!document) {
    failure = document.error().message;
    return std::nullopt;
  }
  nlohmann::json others = nlohmann::json::object();
  if (document->is_object()) {
    for (auto& [key, value] : document->items()) {
      if (!is_setting(key)) others[key] = std::move(value);
    }
  }
  return others;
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

std::string runtime_config_to_json(const RuntimeConfig& runtime, const nlohmann::json& other_members) {
  nlohmann::ordered_json document = base::record::write_value(runtime);
  for (const auto& [key, value] : other_members.items()) document[key] = base::record::write_value(value);
  return base::json::write_pretty(document);
}

RuntimeFile read_runtime_file(const std::filesystem::path& path) {
  RuntimeFile file;
  if (!base::fs::metadata_readable(path)) return file;
  auto text = base::fs::read_utf8_file(path);
  if (!text) {
    file.state = RuntimeFileState::Unreadable;
    file.failure = text.error().message;
    return file;
  }
  if (base::unicode::trim(*text).empty()) {
    file.state = RuntimeFileState::Blank;
    file.failure = "the file is blank";
    return file;
  }
  auto settings = runtime_config_from_json(*text);
  if (!settings) {
    file.state = RuntimeFileState::Malformed;
    file.failure = settings.error().message;
    return file;
  }
  file.state = RuntimeFileState::Read;
  file.settings = std::move(*settings);
  file.other_members = other_members_of(*text, file.failure);
  return file;
}

std::mutex& runtime_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

base::Result<base::fs::EditLock> lock_runtime_file() {
  return base::fs::lock_for_edit(base::runtime_config_path());
}

base::Result<void> save_runtime_config_locked(const RuntimeConfig& runtime) {
  // Reading and serialising allocate; an allocation failure is a failure of this save, not of the
  // caller.
  try {
    const std::filesystem::path path = base::runtime_config_path();
    const RuntimeFile current = read_runtime_file(path);
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json* others = nullptr;  // stays null when the file must not be rewritten
    switch (current.state) {
      case RuntimeFileState::Missing: others = &none; break;
      case RuntimeFileState::Unreadable:
      case RuntimeFileState::Blank:
      case RuntimeFileState::Malformed: break;
      case RuntimeFileState::Read:
        if (current.other_members) others = &*current.other_members;
        break;
    }
    if (others == nullptr) {
      return base::fail(fmt::format("Refusing to rewrite {}, which does not read: {}",
                                    base::unicode::from_utf8_lossy(path.native()), current.failure));
    }
    return base::fs::replace_file(path, runtime_config_to_json(runtime, *others));
  } catch (const std::exception& e) {
    return base::fail(e.what());
  }
}

base::Result<void> save_runtime_config(const RuntimeConfig& runtime) {
  std::lock_guard lock(runtime_file_mutex());
  const auto edit = lock_runtime_file();
  if (!edit) return std::unexpected(edit.error());
  return save_runtime_config_locked(runtime);
}

}  // namespace libdrov::config
