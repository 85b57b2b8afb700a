#include "config/user_file.h"

#include <string>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/json/read.h"
#include "config/provider_entry.h"

namespace libdrov::config {

namespace {

base::Result<std::optional<nlohmann::json>> read_root(bool to_rewrite) {
  const auto path = base::user_config_path();
  if (!base::fs::metadata_readable(path)) return std::optional<nlohmann::json>();
  auto text = base::fs::read_utf8_file(path);
  if (!text) return base::fail("Failed to read user config: " + text.error().chain());
  auto root = base::json::parse(*text);
  if (!root) return base::fail("Failed to parse user config: " + root.error().chain());
  if (to_rewrite && root->is_array()) {
    return base::fail("Failed to parse user config: the file holds an array, not an object");
  }
  // A key given twice reads here as its later value, so a rewrite would drop the earlier one.
  // Where loading reads the file all the same (a server named twice), it takes the later value as
  // well; where it refuses the file (a provider list given twice), the file is left alone.
  if (to_rewrite && !base::json::parse(*text, {base::json::DuplicateKeys::Fail})) {
    if (auto loaded = user_override_config_from_json(*text); !loaded) {
      return base::fail("Failed to parse user config: " + loaded.error().chain());
    }
  }
  if (!root->is_object()) return std::optional<nlohmann::json>(nlohmann::json::object());
  return std::optional<nlohmann::json>(std::move(*root));
}

}  // namespace

base::Result<std::optional<nlohmann::json>> read_user_file_root() { return read_root(false); }

base::Result<std::optional<nlohmann::json>> read_user_file_root_to_rewrite() { return read_root(true); }

namespace {

base::Result<base::fs::EditLock> lock_user_file(const std::filesystem::path& path) {
  auto lock = base::fs::lock_for_edit(path);
  if (!lock) return base::fail("Failed to write user config: " + lock.error().chain());
  return lock;
}

}  // namespace

base::Result<base::fs::EditLock> lock_user_file_to_create() {
  const auto path = base::user_config_path();
  if (auto made = base::ensure_parent_dir(path); !made) {
    return base::fail("Failed to create config dir: " + made.error().chain());
  }
  return lock_user_file(path);
}

base::Result<std::optional<base::fs::EditLock>> lock_existing_user_file() {
  const auto path = base::user_config_path();
  if (!base::fs::metadata_readable(path)) return std::optional<base::fs::EditLock>();
  auto lock = lock_user_file(path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return std::optional(std::move(*lock));
}

base::Result<void> write_user_file_root(const nlohmann::json& root) {
  if (auto saved = save_user_config_json(root); !saved) {
    return base::fail("Failed to write user config: " + saved.error().chain());
  }
  return {};
}

}  // namespace libdrov::config
