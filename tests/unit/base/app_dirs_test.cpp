/*
 * Checks where the program keeps its directories and configuration files, how environment
 * variables change that, and how missing directories are created. Most tests set HOME or the
 * DROVANE_ variables through ScopedEnv, which undoes the change when it goes out of scope, so one
 * row's values do not reach the next. The expected paths under a home directory follow the macOS
 * Library layout. The environment and the current directory belong to the whole process, so these
 * tests must not run side by side in threads.
 */
#include "base/app_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "base/env.h"

namespace libdrov::base {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the previous values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A copy would put the same values back a second time, perhaps over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first, so that a name set twice ends with its original value. If HOME was A and is
    // set to B and then C, the saved values are A and B; going backwards restores B and then A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // An empty entry means the variable did not exist. It is removed again, because an empty
      // value is not the same as an unset one.
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // Passing no value unsets the variable for the rest of the scope.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, since the pointer from getenv may not survive
    // setenv or unsetenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The stream closes at the end of the statement, so the file is complete on return. The parent
// directory must exist already, as a failure to open is not reported.
void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(AppDir, UnderAHomeDirectory) {
  ScopedEnv env;
  env.set("HOME", "/Users/ann");
  EXPECT_EQ(app_dir(AppDirKind::Logs), fs::path("/Users/ann/Library/Logs/drovane/logs"));
  EXPECT_EQ(app_dir(AppDirKind::Home), fs::path("/Users/ann/.drov"));
  EXPECT_EQ(app_dir(AppDirKind::Cache), fs::path("/Users/ann/Library/Caches/drovane/cache"));
  EXPECT_EQ(app_dir(AppDirKind::Data), fs::path("/Users/ann/Library/Application Support/drovane/data"));
}

TEST(AppDir, WithoutAHomeDirectoryIsRelativeToTheCurrentDirectory) {
  struct Row {
    AppDirKind kind;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{{AppDirKind::Logs, "./drovane/logs"},
                                         {AppDirKind::Home, ".drov"},
                                         {AppDirKind::Cache, "./drovane/cache"},
                                         {AppDirKind::Data, "./drovane/data"}}) {
    EXPECT_EQ(app_dir_under(row.kind, std::nullopt).native(), row.expected);
  }
}

TEST(HomeDir, TakesHomeUnchangedElseTheAccountEntry) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied out of the passwd record at once, because a later getpwuid call may overwrite its
  // static storage. An empty directory field counts as having no home.
  const std::optional<fs::path> account =
      entry->pw_dir[0] != '\0' ? std::optional<fs::path>(entry->pw_dir) : std::nullopt;
  struct Row {
    std::string name;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  // HOME is not trimmed, unlike the DROVANE_ variables below: blanks around it stay part of the
  // path, and only an empty or unset value falls back to the account.
  const std::vector<Row> rows = {
      {"blanks kept", " /srv/ann ", fs::path(" /srv/ann ")},
      {"empty", "", account},
      {"unset", std::nullopt, account},
  };
  for (const Row& row : rows) {
    ScopedEnv env;
    env.set("HOME", row.home);
    EXPECT_EQ(home_dir(), row.expected) << row.name;
  }
}

TEST(EnvVarNonblank, TreatsBlankAndInvalidValuesAsUnset) {
  struct Row {
    std::string name;
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"unset", std::nullopt, std::nullopt},       {"empty", "", std::nullopt},
      {"ascii blanks", " \t\r\n", std::nullopt},   {"unicode blanks", "\u2003\u00a0\u3000", std::nullopt},
      {"not utf-8", "ab\xff", std::nullopt},       {"trimmed both ends", "  a b\t", "a b"},
      {"unicode trimmed", "\u00a0/x\u3000", "/x"}, {"inner kept", "a\u3000b", "a\u3000b"},
  };
  for (const Row& row : rows) {
    ScopedEnv env;
    env.set("DROVANE_TEST_VALUE", row.value);
    EXPECT_EQ(base::env_var_nonblank("DROVANE_TEST_VALUE"), row.expected) << row.name;
  }
}

TEST(ConfigPaths, FileVariableThenDirectoryVariableThenHome) {
  // Lives outside the loop so that HOME holds for all rows, while the inner ScopedEnv is undone
  // after each one.
  ScopedEnv home;
  home.set("HOME", "/Users/ann");
  struct Row {
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    std::string user;     // expected user configuration file
    std::string runtime;  // expected runtime settings file
  };
  // The file variable wins over the directory variable and is used as the path itself, even when
  // relative. A blank or invalid value counts as unset and passes the choice on: "/a\xff.json"
  // with "/d" gives /d/drovane.json.
  const std::vector<Row> rows = {
      {"neither", std::nullopt, std::nullopt, "/Users/ann/.drov/drovane.json",
       "/Users/ann/.drov/drovane-runtime.json"},
      {"file trimmed", " /etc/a.json ", "/d", "/etc/a.json", "/etc/a.json"},
      {"blank file, dir with a blank in front", "  \t", " /tmp/x", "/tmp/x/drovane.json",
       "/tmp/x/drovane-runtime.json"},
      {"dir with trailing slash", std::nullopt, "/tmp/x/", "/tmp/x/drovane.json",
       "/tmp/x/drovane-runtime.json"},
      {"relative file", "conf.json", std::nullopt, "conf.json", "conf.json"},
      {"file not utf-8", "/a\xff.json", "/d", "/d/drovane.json", "/d/drovane-runtime.json"},
      {"blank dir", std::nullopt, "\u3000", "/Users/ann/.drov/drovane.json",
       "/Users/ann/.drov/drovane-runtime.json"},
  };
  for (const Row& row : rows) {
    ScopedEnv env;
    // Both sets of variables get the same values, so each row checks the two lookups at once. With
    // a file variable both give the same path; otherwise only the file names differ.
    env.set("DROVANE_CONFIG_FILE", row.file);
    env.set("DROVANE_CONFIG_DIR", row.dir);
    env.set("DROVANE_RUNTIME_CONFIG_FILE", row.file);
    env.set("DROVANE_RUNTIME_CONFIG_DIR", row.dir);
    // native() compares the exact text. Path equality would treat a doubled slash as a single one
    // and miss a mistake in the trailing slash row.
    EXPECT_EQ(user_config_path().native(), row.user) << row.name;
    EXPECT_EQ(runtime_config_path().native(), row.runtime) << row.name;
  }
}

TEST(ConfigPaths, UserAndRuntimeVariablesAreIndependent) {
  ScopedEnv env;
  env.set("HOME", "/Users/ann");
  env.set("DROVANE_CONFIG_FILE", "/u.json");
  env.set("DROVANE_RUNTIME_CONFIG_DIR", "/r");
  EXPECT_EQ(user_config_path(), fs::path("/u.json"));
  EXPECT_EQ(runtime_config_path(), fs::path("/r/drovane-runtime.json"));
}

TEST(EnsureLogDir, CreatesTheDirectoryAndAcceptsAnExistingOne) {
  const fs::path home = fs::temp_directory_path() / "log-home";
  ScopedEnv env;
  env.set("HOME", home.string());
  const fs::path expected = home / "Library/Logs/drovane/logs";
  // The second call meets the directory made by the first and must succeed with the same path.
  for (int call = 0; call < 2; ++call) {
    const auto dir = ensure_log_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error().chain();
    EXPECT_EQ(*dir, expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST(EnsureLogDir, AFileInTheWayNamesTheLogDirectory) {
  struct Row {
    std::string name;
    std::string home_name;
    std::string shown;  // how the home directory appears in the message
  };
  // The byte ff is not valid UTF-8. The directory keeps it in its name, while the message shows
  // the replacement character U+FFFD.
  const std::vector<Row> rows = {
      {"utf-8 home", "blocked", "blocked"},
      {"home not utf-8", "bad\xff", "bad\uFFFD"},
  };
  for (const Row& row : rows) {
    const fs::path home = fs::temp_directory_path() / row.home_name;
    fs::create_directories(home);
    // A plain file stands where the Library directory would have to be, so nothing can be created
    // below it.
    write_file(home / "Library");
    ScopedEnv env;
    env.set("HOME", home.string());
    const auto dir = ensure_log_dir();
    ASSERT_FALSE(dir.has_value()) << row.name;
    const std::string shown_home = (fs::temp_directory_path() / row.shown).string();
    // Error equality covers the cause as well. The outer text names the full log directory, not
    // the component that was in the way.
    EXPECT_EQ(dir.error(),
              base::Error("Failed to create log dir: " + shown_home + "/Library/Logs/drovane/logs",
                          base::Error("Not a directory")))
        << row.name;
  }
}

TEST(EnsureParentDir, CreatesMissingParents) {
  struct Row {
    std::string name;
    std::string file;
    std::string created;  // a directory that must exist afterwards; empty when none
  };
  // The order matters: "parent exists" relies on the directory "a" that the "relative nested" row
  // creates.
  const std::vector<Row> rows = {
      {"bare file name", "drovane-runtime.json", ""},
      {"relative nested", "a/b/c.json", "a/b"},
      {"absolute", (fs::temp_directory_path() / "p/q/r.json").string(),
       (fs::temp_directory_path() / "p/q").string()},
      {"parent exists", "a/d.json", "a"},
  };
  for (const Row& row : rows) {
    // A default-built directory_iterator is the end, so this counts the entries of the current
    // directory. A bare file name has no parent, and the count must stay the same.
    const auto before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
    const auto result = ensure_parent_dir(row.file);
    ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error().chain();
    if (row.created.empty()) {
      EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), before) << row.name;
    } else {
      EXPECT_TRUE(fs::is_directory(row.created)) << row.name;
    }
  }
}

TEST(EnsureParentDir, AFileInTheWayNamesTheParent) {
  // With a file named "plain" in the way, "plain/sub" can't be created, and the error names that
  // parent rather than the settings file.
  write_file("plain");
  const auto result = ensure_parent_dir("plain/sub/settings.json");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            base::Error("Failed to create parent dir: plain/sub", base::Error("Not a directory")));
}

TEST(CurrentDirOrDot, IsTheWorkingDirectoryOrDotWhenItIsGone) {
  // Taken while the current directory still exists, because it is needed to get back.
  const fs::path start = fs::current_path();
  EXPECT_EQ(current_dir_or_dot(), start);

  const fs::path doomed = fs::temp_directory_path() / "doomed";
  fs::create_directories(doomed);
  fs::current_path(doomed);
  // POSIX systems let an empty directory be removed while a process stands in it; asking for the
  // current path then fails, which is the case wanted here.
  fs::remove(doomed);
  const fs::path seen = current_dir_or_dot();
  // Goes back before checking, since other tests use relative paths and would fail in a directory
  // that is gone.
  fs::current_path(start);
  EXPECT_EQ(seen, fs::path("."));
}

}  // namespace
}  // namespace libdrov::base
