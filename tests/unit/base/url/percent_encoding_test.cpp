/*
 * Checks file URIs in both directions and the general percent decoder, including input that is
 * refused or only partly decodable.
 */
#include "base/url/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace libdrov::base::url {
namespace {

// Escaping works on bytes with upper-case digits, so é, which is C3 A9 in UTF-8, becomes %C3%A9.
TEST(FileUri, EncodesEverythingButUnreservedTildeAndSlash) {
  EXPECT_EQ(file_uri("/work space/a~b_c.d/\xc3\xa9#?"), "file:///work%20space/a~b_c.d/%C3%A9%23%3F");
  EXPECT_EQ(file_uri("/p/a+b@c%d.c"), "file:///p/a%2Bb%40c%25d.c");
}

// A percent sign without two hex digits after it stays as it is, but an encoded NUL, a fragment, a
// relative path or a foreign host gives no path at all.
TEST(FileUriPath, DecodesWhatServersSendBack) {
  struct Row {
    const char* name;
    std::string uri;
    std::optional<std::string> path;
  };
  const Row rows[] = {
      {"plain", "file:///p/a.c", "/p/a.c"},
      {"escapes in either case", "file:///p/a%20b%2bc%2B%40.c", "/p/a b+c+@.c"},
      {"characters left unescaped", "file:///p/a+b@c.c", "/p/a+b@c.c"},
      {"round trip of our own form", file_uri("/w s/\xc3\xa9+@%.c"), "/w s/\xc3\xa9+@%.c"},
      {"localhost authority", "file://localhost/p/a.c", "/p/a.c"},
      {"no authority", "file:/p/a.c", "/p/a.c"},
      {"scheme in upper case", "FILE:///p/a.c", "/p/a.c"},
      {"stray percent kept", "file:///p/100%.c", "/p/100%.c"},
      {"other host", "file://server/p/a.c", std::nullopt},
      {"other scheme", "untitled:Untitled-1", std::nullopt},
      {"relative", "file:a.c", std::nullopt},
      {"NUL byte", "file:///p/a%00.c", std::nullopt},
      {"fragment", "file:///p/a.c#L3", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(file_uri_path(row.uri), row.path) << row.name;
}

// The blank replaces only a literal plus, so %2B still decodes to a plus in form mode: "a+b%2B"
// gives "a b+".
TEST(PercentDecode, PlusIsABlankOnlyInFormEncoding) {
  EXPECT_EQ(percent_decode("a+b%2B"), "a+b+");
  EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
}

}  // namespace
}  // namespace libdrov::base::url
