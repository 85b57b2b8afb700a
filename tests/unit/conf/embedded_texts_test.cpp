/*
 * Walks the resource directory and compares each TOML file with its embedded text, so a new
 * resource is covered without a change here.
 */
#include "conf/embedded_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace libdrov::conf {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedTexts, HoldEveryResourceByteForByte) {
  const std::filesystem::path resources = std::filesystem::path(DROVANE_SOURCE_DIR) / "resources";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(resources)) {
    if (entry.path().extension() != ".toml") continue;
    ++files;
    const auto text = embedded_text(entry.path().filename().string());
    ASSERT_TRUE(text.has_value()) << entry.path();
    EXPECT_EQ(std::string(*text), read_file(entry.path())) << entry.path();
  }
  // The loop can't notice an embedded text whose file is gone; the equal counts do.
  EXPECT_EQ(embedded_texts().size(), files);
  EXPECT_FALSE(embedded_text("missing.toml").has_value());
}

}  // namespace
}  // namespace libdrov::conf
