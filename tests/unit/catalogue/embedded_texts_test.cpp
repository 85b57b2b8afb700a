/*
 * Compares each embedded text with its resource in the source tree, so an edited resource that
 * wasn't embedded again fails here.
 */
#include "catalogue/embedded_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace libdrov::catalogue {
namespace {

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends as stored, which a byte comparison needs.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedTexts, HoldEveryResourceByteForByte) {
  const std::filesystem::path resources = std::filesystem::path(DROVANE_SOURCE_DIR) / "resources";
  const char* const names[] = {"Config.toml", "ConfigProviders.toml", "ConfigModels.toml",
                               "ConfigDefault.toml"};
  for (const char* name : names) {
    const auto text = embedded_text(name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_EQ(std::string(*text), read_file(resources / name)) << name;
  }
  // Fails if a text is embedded without being named above.
  EXPECT_EQ(embedded_texts().size(), std::size(names));
  EXPECT_FALSE(embedded_text("missing.toml").has_value());
}

}  // namespace
}  // namespace libdrov::catalogue
