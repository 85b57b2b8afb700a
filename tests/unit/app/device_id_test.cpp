#include "app/device_id.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A random identity: a version-4 UUID written as 32 digits.
bool is_random_id(const std::string& id) {
  static const std::regex kRandom("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  return std::regex_match(id, kRandom);
}

// Each test gets its own HOME and a directory for fake programs.
class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("device.") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    old_home_ = std::getenv("HOME");
    use_home("home");
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }

  void use_home(const std::string& name) {
    fs::create_directories(root_ / name);
    ::setenv("HOME", (root_ / name).c_str(), 1);
  }
  fs::path id_file() const { return fs::path(std::getenv("HOME")) / ".drov" / "device_id"; }

  // A stand-in for the platform tool: prints `output` and exits with `status` when called with
  // exactly the three expected arguments, and fails otherwise.
  std::string fake_ioreg(const std::string& name, const std::string& output, int status) const {
    const fs::path script = root_ / "bin" / name;
    write_file(script,
               "#!/bin/sh\n"
               "[ \"$#\" = 3 ] && [ \"$1\" = -rd1 ] && [ \"$2\" = -c ] && [ \"$3\" = IOPlatformExpertDevice ]"
               " || exit 64\n"
               "cat <<'OUT'\n" +
                   output + "\nOUT\nexit " + std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // Neither the platform tool nor a machine id: identities are made at random.
  DeviceIdSources nothing() const {
    return {.ioreg_program = "no-such-program-here", .machine_id_file = root_ / "none"};
  }

  fs::path root_;
  std::string old_home_;
};

const std::string kIoregOutput =
    "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000254, registered, matched, active, busy 0>\n"
    "    {\n"
    "      \"IOPlatformSerialNumber\" = \"XYZ123\"\n"
    "      IOPlatformUUID = \"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"\n"
    "    }";

TEST_F(DeviceIdTest, AStoredIdentityIsKeptAndAnythingElseReplaced) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;  // the file's bytes; none for no file
    std::optional<std::string> kept;    // the identity read from it; none when it is replaced
  };
  const std::vector<Row> rows = {
      {"upper case with a line end", "0123456789ABCDEF0123456789ABCDEF\n",
       "0123456789abcdef0123456789abcdef"},
      {"white space around it", " \t0123456789abcdef0123456789abcdef\r\n ",
       "0123456789abcdef0123456789abcdef"},
      {"exactly the digits", "ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"},
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"31 digits", "0123456789abcdef0123456789abcde", std::nullopt},
      {"33 digits", "0123456789abcdef0123456789abcdef0", std::nullopt},
      {"a letter g", "0123456789abcdef0123456789abcdeg", std::nullopt},
      {"a hyphenated uuid", "01234567-89ab-4cde-8f01-23456789abcd", std::nullopt},
      {"white space inside", "0123456789abcdef 0123456789abcdef", std::nullopt},
      {"not utf-8", "0123456789abcdef0123456789abcde\xff", std::nullopt},
      {"a directory in its place", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    use_home("home" + std::to_string(n++));
    if (row.stored) write_file(id_file(), *row.stored);
    if (std::string(row.name) == "a directory in its place") fs::create_directories(id_file());
    const std::string id = load_or_create_device_id(nothing());
    if (row.kept) {
      EXPECT_EQ(id, *row.kept) << row.name;
      EXPECT_EQ(read_file(id_file()), row.stored) << row.name << ": the file is not rewritten";
      continue;
    }
    EXPECT_TRUE(is_random_id(id)) << row.name << ": " << id;
    if (fs::is_directory(id_file())) {
      EXPECT_NE(load_or_create_device_id(nothing()), id) << row.name << ": nothing could be kept";
      continue;
    }
    EXPECT_EQ(read_file(id_file()), id) << row.name;
    EXPECT_EQ(load_or_create_device_id(nothing()), id) << row.name << ": the next call reads the file";
  }
}

// A FIFO in the file's place holds no identity, and neither reading nor writing it waits for a
// peer that never comes. The calls run in a process of their own, which an alarm ends if they wait.
TEST_F(DeviceIdTest, AFifoInPlaceOfTheFileIsPassedOver) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::create_directories(id_file().parent_path());
  ASSERT_EQ(::mkfifo(id_file().c_str(), 0600), 0);
  DeviceIdSources sources = nothing();
  sources.ioreg_program = fake_ioreg("ioreg", kIoregOutput, 0);
  EXPECT_EXIT(
      {
        ::alarm(60);
        const bool same = load_or_create_device_id(sources) == "0a1b2c3d4e5f60718293a4b5c6d7e8f9" &&
                          load_or_create_device_id(sources) == "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DeviceIdTest, ThePlatformToolsLineGivesTheIdentity) {
  struct Row {
    const char* name;
    std::string output;
    int status;
    std::optional<std::string> expected;  // none: a random identity
  };
  const std::vector<Row> rows = {
      {"the uuid line", kIoregOutput, 0, "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
      {"carriage returns", "IOPlatformUUID = \"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"\r\nnext\r", 0,
       "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
      {"lines without two quotes are passed over",
       "IOPlatformUUID\n\"IOPlatformUUID = 1\nx IOPlatformUUID = "
       "\"00000000-1111-2222-3333-444444444444\"",
       0, "00000000111122223333444444444444"},
      {"a quoted key is part of the value", "\"IOPlatformUUID\" = \"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"",
       0, std::nullopt},
      {"the value lies between the first and last quote",
       "IOPlatformUUID \"ABCDEF01234567\"89ABCDEF01234567\"", 0, std::nullopt},
      {"no hyphens needed", "IOPlatformUUID: \"00112233445566778899AABBCCDDEEFF\"", 0,
       "00112233445566778899aabbccddeeff"},
      {"the first such line decides",
       "IOPlatformUUID = \"not-hex\"\nIOPlatformUUID = \"" + std::string(32, 'a') + "\"", 0, std::nullopt},
      {"no such line", "+-o Root\n  \"IOPlatformSerialNumber\" = \"XYZ\"", 0, std::nullopt},
      {"an unsuccessful exit", kIoregOutput, 1, std::nullopt},
      {"malformed bytes are replaced", "IOPlatformUUID \"0A1B2C3D4E5F60718293A4B5C6D7E8F\xff\"", 0,
       std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    use_home("home" + std::to_string(n));
    DeviceIdSources sources = nothing();
    sources.ioreg_program = fake_ioreg("ioreg" + std::to_string(n++), row.output, row.status);
    const std::string id = load_or_create_device_id(sources);
    if (row.expected) {
      EXPECT_EQ(id, *row.expected) << row.name;
    } else {
      EXPECT_TRUE(is_random_id(id)) << row.name << ": " << id;
    }
    EXPECT_EQ(read_file(id_file()), id) << row.name;
  }
}

TEST_F(DeviceIdTest, ThePlatformToolIsFoundThroughPath) {
  const std::string program = fake_ioreg("ioreg", kIoregOutput, 0);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ("/nonexistent:" + (root_ / "bin").string() + ":" + old_path).c_str(), 1);
  DeviceIdSources sources = nothing();
  sources.ioreg_program = "ioreg";
  const std::string id = load_or_create_device_id(sources);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(id, "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
}

TEST_F(DeviceIdTest, WithoutThePlatformToolTheMachineIdNamesTheComputer) {
  struct Row {
    const char* name;
    std::optional<std::string> machine_id;
    bool derived;
  };
  const std::vector<Row> rows = {
      {"a machine id", "4c4c4544004d3510804ab4c04f4a3332\n", true},
      {"upper case and spaces", "  4C4C4544004D3510804AB4C04F4A3332 \n", true},
      {"uninitialized", "uninitialized\n", false},
      {"empty", "", false},
      {"missing", std::nullopt, false},
  };
  std::optional<std::string> derived_id;
  int n = 0;
  for (const Row& row : rows) {
    use_home("home" + std::to_string(n));
    DeviceIdSources sources = nothing();
    sources.machine_id_file = root_ / ("machine-id-" + std::to_string(n++));
    if (row.machine_id) write_file(sources.machine_id_file, *row.machine_id);
    const std::string id = load_or_create_device_id(sources);
    EXPECT_TRUE(is_random_id(id)) << row.name << ": " << id;
    EXPECT_EQ(read_file(id_file()), id) << row.name;
    if (!row.derived) {
      EXPECT_NE(id, derived_id.value_or("")) << row.name;
      continue;
    }
    // The raw machine id is never handed out; the same machine gives the same identity.
    EXPECT_NE(id, "4c4c4544004d3510804ab4c04f4a3332") << row.name;
    if (derived_id) {
      EXPECT_EQ(id, *derived_id) << row.name;
    }
    derived_id = id;
  }
  // A platform tool that is present is asked instead, even when it fails.
  use_home("home-with-tool");
  DeviceIdSources sources = nothing();
  sources.machine_id_file = root_ / "machine-id-0";
  sources.ioreg_program = fake_ioreg("failing-ioreg", "", 1);
  const std::string id = load_or_create_device_id(sources);
  EXPECT_TRUE(is_random_id(id));
  EXPECT_NE(id, derived_id.value_or(""));
}

TEST_F(DeviceIdTest, WithoutAUsableDirectoryEveryCallStillGetsAnIdentity) {
  use_home("blocked");
  write_file(fs::path(std::getenv("HOME")) / ".drov", "a file where the directory should be");
  const std::string first = load_or_create_device_id(nothing());
  const std::string second = load_or_create_device_id(nothing());
  EXPECT_TRUE(is_random_id(first)) << first;
  EXPECT_TRUE(is_random_id(second)) << second;
  EXPECT_NE(first, second);

  DeviceIdSources sources = nothing();
  sources.ioreg_program = fake_ioreg("ioreg", kIoregOutput, 0);
  EXPECT_EQ(load_or_create_device_id(sources), "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  EXPECT_EQ(load_or_create_device_id(sources), "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
}

TEST_F(DeviceIdTest, WritingReportsWhatFailed) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& home)> prepare;
    std::string expected;  // the failure chain; empty for success
  };
  const std::vector<Row> rows = {
      {"creates the directory", [](const fs::path&) {}, ""},
      {"overwrites an existing file",
       [](const fs::path& home) { write_file(home / ".drov/device_id", "old old old"); }, ""},
      {"a file in place of the directory", [](const fs::path& home) { write_file(home / ".drov", "x"); },
       "Failed to create parent dir: {home}/.drov: Not a directory"},
      {"a directory in place of the file",
       [](const fs::path& home) { fs::create_directories(home / ".drov/device_id"); },
       "Failed to create device ID file at {home}/.drov/device_id: Is a directory"},
  };
  const mode_t old_mask = ::umask(022);
  int n = 0;
  for (const Row& row : rows) {
    use_home("write" + std::to_string(n++));
    const fs::path home = std::getenv("HOME");
    row.prepare(home);
    const base::Result<void> written = write_device_id("00112233445566778899aabbccddeeff");
    if (row.expected.empty()) {
      EXPECT_TRUE(written) << row.name << ": " << written.error().chain();
      EXPECT_EQ(read_file(id_file()), "00112233445566778899aabbccddeeff") << row.name;
      struct stat info {};
      ASSERT_EQ(::stat(id_file().c_str(), &info), 0);
      if (std::string(row.name) == "creates the directory") {
        EXPECT_EQ(info.st_mode & 0777, 0644u) << row.name;
      }
      continue;
    }
    ASSERT_FALSE(written) << row.name;
    std::string expected = row.expected;
    expected.replace(expected.find("{home}"), 6, home.string());
    EXPECT_EQ(written.error().chain(), expected) << row.name;
  }
  ::umask(old_mask);
}

TEST(DeviceIdParsing, TheIoregLineIsPickedByItsQuotes) {
  struct Row {
    const char* name;
    std::string output;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"empty", "", std::nullopt},
      {"the value", "  IOPlatformUUID = \"AB-CD\"", "AB-CD"},
      {"a quoted key", "  \"IOPlatformUUID\" = \"AB-CD\"", "IOPlatformUUID\" = \"AB-CD"},
      {"first line that qualifies", "IOPlatformUUID\n\"IOPlatformUUID\" \"x\"\n\"IOPlatformUUID\" \"y\"",
       "IOPlatformUUID\" \"x"},
      {"empty between adjacent quotes", "IOPlatformUUID \"\"", ""},
      {"one quote only", "IOPlatformUUID \"abc", std::nullopt},
      {"the key must be there", "\"IOPlatformSerial\" = \"abc\"", std::nullopt},
      {"a carriage return before the line end", "IOPlatformUUID \"v\"\r\n", "v"},
      {"a carriage return inside stays", "IOPlatformUUID \"v\r\"", "v\r"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform_uuid_from_ioreg(row.output), row.expected) << row.name;
}

}  // namespace
}  // namespace libdrov::app
