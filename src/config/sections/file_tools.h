// The sections of the nine file, search, fetch, diagnostics and to-do tools in the default
// configuration. A default-constructed record holds the value of every key when it is absent, which
// is also what an empty section reads as. Readers fail with the record reader's texts; pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// The ten glob patterns `core_ls` leaves out of a listing unless told otherwise, newly built.
std::vector<std::string> default_ignore_patterns();

// The descriptions used when a section gives none.
inline constexpr const char* kDefaultLsDescription =
    "[CORE SYSTEM] List directory contents. Shows files and directories in specified path.";
// A const char* can serve as a fallback inside the constexpr kRecord; the description member
// copies the text into its own std::string.
inline constexpr const char* kDefaultGrepDescription =
    "[CORE SYSTEM] Search file contents for text patterns. Returns matching file paths and contexts.";
inline constexpr const char* kDefaultGlobDescription =
    "[CORE SYSTEM] Fast file pattern matching tool that finds files by name and pattern.";
inline constexpr const char* kDefaultViewDescription =
    "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers.";

// Most defaults stand twice, in the member initializer and in kRecord. The two must agree, or an
// empty section would no longer equal a default-constructed record.
struct ToolLsConfig {
  std::string tool_name = "core_ls";
  std::size_t max_ls_files = 100;
  std::vector<std::string> default_ignore = default_ignore_patterns();
  std::string description = kDefaultLsDescription;

  // Fields are listed in the order an array section supplies them, so inserting one in the middle
  // shifts the values after it. The ignore list falls back through a function because a constexpr
  // record cannot hold a filled std::vector. std::size_t{100} gives the fallback the member's own
  // type, where a bare 100 would be an int.
  static constexpr auto kRecord = base::record::describe<ToolLsConfig>(
      "struct ToolLsConfig", base::record::field("tool_name", &ToolLsConfig::tool_name).or_value("core_ls"),
      base::record::field("max_ls_files", &ToolLsConfig::max_ls_files).usize().or_value(std::size_t{100}),
      base::record::field("default_ignore", &ToolLsConfig::default_ignore).or_else(default_ignore_patterns),
      base::record::field("description", &ToolLsConfig::description).or_value(kDefaultLsDescription));
  friend bool operator==(const ToolLsConfig&, const ToolLsConfig&) = default;
};

struct ToolGrepConfig {
  std::string tool_name = "core_grep";
  std::size_t max_grep_results = 100;
  std::string description = kDefaultGrepDescription;

  // An array section maps by position: ["core_grep", 50, "Search"] gives tool_name core_grep,
  // max_grep_results 50 and description Search.
  static constexpr auto kRecord = base::record::describe<ToolGrepConfig>(
      "struct ToolGrepConfig",
      base::record::field("tool_name", &ToolGrepConfig::tool_name).or_value("core_grep"),
      base::record::field("max_grep_results", &ToolGrepConfig::max_grep_results)
          .usize()
          .or_value(std::size_t{100}),
      base::record::field("description", &ToolGrepConfig::description).or_value(kDefaultGrepDescription));
  friend bool operator==(const ToolGrepConfig&, const ToolGrepConfig&) = default;
};

// Has the fields of ToolGrepConfig under another limit key. The limit is what keeps it out of
// NamedToolSection, which holds just a name and a description.
struct ToolGlobConfig {
  std::string tool_name = "core_glob";
  std::size_t max_glob_results = 100;
  std::string description = kDefaultGlobDescription;

  static constexpr auto kRecord = base::record::describe<ToolGlobConfig>(
      "struct ToolGlobConfig",
      base::record::field("tool_name", &ToolGlobConfig::tool_name).or_value("core_glob"),
      base::record::field("max_glob_results", &ToolGlobConfig::max_glob_results)
          .usize()
          .or_value(std::size_t{100}),
      base::record::field("description", &ToolGlobConfig::description).or_value(kDefaultGlobDescription));
  friend bool operator==(const ToolGlobConfig&, const ToolGlobConfig&) = default;
};

struct ToolViewConfig {
  std::string tool_name = "core_view";
  // 250 * 1024 = 256000, so a KB is 1024 bytes here; with units of 1000 the limit would be 250000.
  // The kRecord fallback repeats the number and has to change with it.
  std::size_t max_file_size = 256000;  // bytes: the "250KB" the description promises
  std::string description = kDefaultViewDescription;

  static constexpr auto kRecord = base::record::describe<ToolViewConfig>(
      "struct ToolViewConfig",
      base::record::field("tool_name", &ToolViewConfig::tool_name).or_value("core_view"),
      base::record::field("max_file_size", &ToolViewConfig::max_file_size)
          .usize()
          .or_value(std::size_t{256000}),
      base::record::field("description", &ToolViewConfig::description).or_value(kDefaultViewDescription));
  friend bool operator==(const ToolViewConfig&, const ToolViewConfig&) = default;
};

// The five sections that hold only a name and a description share one shape; each is its own type
// so that failure texts name its record.
template <typename Names>
struct NamedToolSection {
  // Names must offer kToolName, kDescription and kRecordName as constant expressions, or the alias
  // does not compile once it is used. Member and fallback take the same constant, so they cannot
  // drift apart as the repeated literals in the records above can.
  std::string tool_name = Names::kToolName;
  std::string description = Names::kDescription;

  // An array section gives the name first, then the description. The initializer sits after the
  // two members because it takes their addresses, and a static member's initializer sees just the
  // names declared before it.
  static constexpr auto kRecord = base::record::describe<NamedToolSection>(
      Names::kRecordName,
      base::record::field("tool_name", &NamedToolSection::tool_name).or_value(Names::kToolName),
      base::record::field("description", &NamedToolSection::description).or_value(Names::kDescription));
  // Compares two sections of the same tool. A write section and an edit section are different
  // types even though their fields match, so comparing them does not compile.
  friend bool operator==(const NamedToolSection&, const NamedToolSection&) = default;
};

// Holds constants and is not itself a record: passed as Names, it gives ToolWriteConfig its record
// name and both fallbacks. An empty section thus reads with tool_name core_write.
struct ToolWriteNames {
  static constexpr const char* kRecordName = "struct ToolWriteConfig";
  static constexpr const char* kToolName = "core_write";
  static constexpr const char* kDescription =
      "[CORE SYSTEM] File writing tool that creates or updates files in the filesystem.";
};
struct ToolEditNames {
  static constexpr const char* kRecordName = "struct ToolEditConfig";
  static constexpr const char* kToolName = "core_edit";
  static constexpr const char* kDescription =
      "[CORE SYSTEM] Edits files by replacing text, creating new files, or deleting content.";
};
// kRecordName is the alias name with "struct " in front. It is typed by hand, so renaming the
// alias alone leaves the old name in failure texts.
struct ToolFetchNames {
  static constexpr const char* kRecordName = "struct ToolFetchConfig";
  static constexpr const char* kToolName = "core_fetch";
  static constexpr const char* kDescription =
      "[CORE SYSTEM] Fetches content from a URL and returns it in the specified format.";
};
struct ToolDiagnosticsNames {
  static constexpr const char* kRecordName = "struct ToolDiagnosticsConfig";
  static constexpr const char* kToolName = "core_diagnostics";
  static constexpr const char* kDescription = "[CORE SYSTEM] Get diagnostics for a file and/or project.";
};
// Another tool of this shape needs the same three parts: a struct of names like this one, a using
// alias and a reader.
struct ToolTodoWriteNames {
  static constexpr const char* kRecordName = "struct ToolTodoWriteConfig";
  static constexpr const char* kToolName = "core_todo_write";
  // No closing full stop: the text is the tool's own.
  static constexpr const char* kDescription = "[CORE SYSTEM] Manage task lists and track progress";
};

using ToolWriteConfig = NamedToolSection<ToolWriteNames>;
using ToolEditConfig = NamedToolSection<ToolEditNames>;
using ToolFetchConfig = NamedToolSection<ToolFetchNames>;
using ToolDiagnosticsConfig = NamedToolSection<ToolDiagnosticsNames>;
using ToolTodoWriteConfig = NamedToolSection<ToolTodoWriteNames>;

// Each reads its record from the TOML value of its section (a table, an inline table or an array
// of values in field order); `text` is the document, shown in failure texts.
base::Result<ToolLsConfig> tool_ls_config_from_toml(const base::record::Node& value, std::string_view text);
base::Result<ToolGrepConfig> tool_grep_config_from_toml(const base::record::Node& value,
                                                        std::string_view text);
base::Result<ToolGlobConfig> tool_glob_config_from_toml(const base::record::Node& value,
                                                        std::string_view text);
base::Result<ToolViewConfig> tool_view_config_from_toml(const base::record::Node& value,
                                                        std::string_view text);
base::Result<ToolWriteConfig> tool_write_config_from_toml(const base::record::Node& value,
                                                          std::string_view text);
base::Result<ToolEditConfig> tool_edit_config_from_toml(const base::record::Node& value,
                                                        std::string_view text);
base::Result<ToolFetchConfig> tool_fetch_config_from_toml(const base::record::Node& value,
                                                          std::string_view text);
base::Result<ToolDiagnosticsConfig> tool_diagnostics_config_from_toml(const base::record::Node& value,
                                                                      std::string_view text);
// On failure the Result holds an error and no record; the built-in values are not put in its
// place. A caller that wants them default-constructs ToolTodoWriteConfig itself.
base::Result<ToolTodoWriteConfig> tool_todo_write_config_from_toml(const base::record::Node& value,
                                                                   std::string_view text);

}  // namespace libdrov::config::sections
