#include "session/store/damaged_db.h"

#include <sqlite3.h>

#include <array>
#include <string_view>
#include <system_error>

#include "session/store/snapshot_backup.h"

namespace libdrov::session::store {
namespace {

constexpr int kNameAttempts = 100;
// Report lines kept for the log and the failure text; the rest of a long report adds nothing.
constexpr int kReportLines = 3;
constexpr std::array<std::string_view, 2> kSideSuffixes{"-wal", "-shm"};

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}

bool name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// True when neither the main name nor a side-file name of `target` is taken.
bool names_free(const std::filesystem::path& target) {
  if (name_taken(target)) return false;
  for (const auto suffix : kSideSuffixes) {
    if (name_taken(with_suffix(target, suffix))) return false;
  }
  return true;
}

}  // namespace

bool is_damage_code(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

base::Result<std::optional<std::string>> find_damage(base::sqlite::Database& db) {
  auto check = db.prepare("PRAGMA quick_check");
  if (!check) {
    if (is_damage_code(db.last_error_code())) return std::optional<std::string>(check.error().message);
    return std::unexpected(check.error());
  }
  std::string report;
  for (int line = 0;; ++line) {
    auto row = check->step();
    if (!row) {
      if (is_damage_code(db.last_error_code())) return std::optional<std::string>(row.error().message);
      return std::unexpected(row.error());
    }
    if (!*row) break;
    if (line < kReportLines) {
      if (!report.empty()) report += "; ";
      report += check->column_text(0);
    }
  }
  if (report == "ok") return std::optional<std::string>();
  return std::optional<std::string>("quick_check: " + report);
}

std::filesystem::path damaged_file_name(const std::filesystem::path& path, std::int64_t now_ms) {
  return with_suffix(path, ".corrupt-" + std::to_string(now_ms));
}

base::Result<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path,
                                                       std::int64_t now_ms) {
  for (int k = 0; k < kNameAttempts; ++k) {
    const auto target = damaged_file_name(path, now_ms + k);
    if (!names_free(target)) continue;
    auto moved = move_without_replacing(path, target);
    if (!moved) return base::fail(path.string() + ": " + moved.error().message);
    if (!*moved) continue;
    // A side file left behind would be read as the journal of the fresh database, so failing to
    // move one is a failure of the whole move.
    for (const auto suffix : kSideSuffixes) {
      const auto side = with_suffix(path, suffix);
      if (!name_taken(side)) continue;
      auto side_moved = move_without_replacing(side, with_suffix(target, suffix));
      if (!side_moved || !*side_moved) {
        const std::string why = side_moved ? "name taken" : side_moved.error().message;
        return base::fail(side.string() + ": " + why + " (the database itself is at " + target.string() +
                          ")");
      }
    }
    return target;
  }
  return base::fail(path.string() + ": no free name to move it aside");
}

}  // namespace libdrov::session::store
