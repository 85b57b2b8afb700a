#include "base/http/body_text.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::base::http {
namespace {

TEST(BodyText, CharsetParameter) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"application/json", std::nullopt},
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;CharSet=\"Shift_JIS\" ; q=1", "Shift_JIS"},
      {"text/plain; format=flowed; charset = latin1", "latin1"},
      {"text/plain; charset", std::nullopt},
  };
  for (const auto& [type, charset] : cases) EXPECT_EQ(content_type_charset(type), charset) << type;
}

TEST(BodyText, DecodesWithTheNamedCharsetOrUtf8) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string text;
  };
  const Case cases[] = {
      {"no charset", "caf\xc3\xa9", "application/json", "caf\xc3\xa9"},
      {"malformed utf-8", "a\xff\xc3", "text/plain", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"latin1 is windows-1252", "caf\xe9 \x80", "text/plain; charset=ISO-8859-1",
       "caf\xc3\xa9 \xe2\x82\xac"},
      {"an unknown label reads as utf-8", "caf\xc3\xa9", "text/plain; charset=no-such-set", "caf\xc3\xa9"},
      {"an empty label reads as utf-8", "caf\xc3\xa9", "text/plain; charset=", "caf\xc3\xa9"},
      {"an empty quoted label reads as utf-8", "caf\xc3\xa9", "text/plain; charset=\"\"", "caf\xc3\xa9"},
      {"utf-8 byte-order mark wins", "\xef\xbb\xbf{}", "text/plain; charset=latin1", "{}"},
      {"utf-16le byte-order mark", std::string("\xff\xfe{\0}\0", 6), "application/json", "{}"},
      {"utf-16be cut in a character", std::string("\0{\0", 3), "text/plain; charset=utf-16be",
       "{\xef\xbf\xbd"},
      // A lone surrogate is one code unit: the text after it is read in step.
      {"utf-16le lone surrogate", std::string("a\0\x00\xdcz\0", 6), "text/plain; charset=UTF-16LE",
       "a\xef\xbf\xbdz"},
      {"utf-16be lone surrogate after a byte-order mark", std::string("\xfe\xff\xd8\x00\0z\0y", 8),
       "text/plain", "\xef\xbf\xbdzy"},
      {"shift_jis", "\x82\xa0", "text/plain; charset=Shift_JIS", "\xe3\x81\x82"},
      // The label "utf-16" without a byte-order mark is little-endian, and stays so past a unit
      // that does not convert: a U+FFFE there is a character, not a mark that turns the order.
      {"utf-16 label is little-endian", std::string("h\0i\0", 4), "text/plain; charset=utf-16", "hi"},
      {"utf16 label is little-endian", std::string("h\0i\0", 4), "text/plain; charset=UTF16", "hi"},
      {"utf-16 label keeps its order after a lone surrogate", std::string("a\0\x00\xdc\xfe\xffz\0", 8),
       "text/plain; charset=utf-16", "a\xef\xbf\xbd\xef\xbf\xbez"},
      {"utf-16 label keeps a U+FEFF after a lone surrogate", std::string("a\0\x00\xdc\xff\xfez\0", 8),
       "text/plain; charset=utf-16", "a\xef\xbf\xbd\xef\xbb\xbfz"},
      {"utf-16 label with a big-endian byte-order mark", std::string("\xfe\xff\0h\0i", 6),
       "text/plain; charset=utf-16", "hi"},
      {"utf-16be label", std::string("\0h\0i", 4), "text/plain; charset=utf-16be", "hi"},
      // Other names iconv knows for UTF-16 skip a whole code unit too.
      {"unicode label, lone surrogate", std::string("a\0\x00\xdcz\0y\0", 8), "text/plain; charset=unicode",
       "a\xef\xbf\xbdzy"},
      {"unicodebig label, lone surrogate", std::string("\0a\xdc\x00\0z\0y", 8),
       "text/plain; charset=UnicodeBig", "a\xef\xbf\xbdzy"},
      // The labels browsers read as UTF-16LE, whatever iconv takes them for: a character past
      // U+FFFF is a surrogate pair, not two units that do not convert.
      {"ucs-2 label", std::string("h\0\x3d\xd8\x00\xde", 6), "text/plain; charset=UCS-2",
       "h\xf0\x9f\x98\x80"},
      {"unicode label", std::string("h\0\x3d\xd8\x00\xde", 6), "text/plain; charset=unicode",
       "h\xf0\x9f\x98\x80"},
      {"csunicode label", std::string("h\0\x3d\xd8\x00\xde", 6), "text/plain; charset=csUnicode",
       "h\xf0\x9f\x98\x80"},
      {"iso-10646-ucs-2 label", std::string("h\0\x3d\xd8\x00\xde", 6), "text/plain; charset=iso-10646-ucs-2",
       "h\xf0\x9f\x98\x80"},
      {"unicodefeff label", std::string("h\0\x3d\xd8\x00\xde", 6), "text/plain; charset=UnicodeFEFF",
       "h\xf0\x9f\x98\x80"},
      {"unicodefffe label is big-endian", std::string("\0h\xd8\x3d\xde\x00", 6),
       "text/plain; charset=UnicodeFFFE", "h\xf0\x9f\x98\x80"},
      {"unicodefffe label with a little-endian byte-order mark", std::string("\xff\xfeh\0i\0", 6),
       "text/plain; charset=unicodefffe", "hi"},
      {"unicode label with a big-endian byte-order mark", std::string("\xfe\xff\0h\xd8\x3d\xde\x00", 8),
       "text/plain; charset=unicode", "h\xf0\x9f\x98\x80"},
      {"ucs-2 label keeps a U+FFFE after a lone surrogate", std::string("a\0\x00\xdc\xfe\xffz\0", 8),
       "text/plain; charset=ucs-2", "a\xef\xbf\xbd\xef\xbf\xbez"},
      // A value past U+10FFFF, which iconv's UCS-4 passes on as four bytes that are no UTF-8:
      // each becomes U+FFFD.
      {"ucs-4 value past the last character", std::string("\0\0\0a\0\x11\0\0\0\0\0z", 12),
       "text/plain; charset=ucs-4be", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.name;
}

}  // namespace
}  // namespace libdrov::base::http
