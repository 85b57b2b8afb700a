// The URL parser on arbitrary text. A parsed URL of a special scheme with a host, written back as
// scheme://host:port/, parses to the same value; Punycode takes any code points.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/url/url.h"
#include "fuzz_input.h"

using namespace libdrov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto url = base::url::parse_absolute_url(text);
  if (url && url->host && !url->host->empty() &&
      (url->scheme == "http" || url->scheme == "https" || url->scheme == "ws" || url->scheme == "wss")) {
    std::string again = url->scheme + "://" + *url->host;
    if (url->port) again += ":" + std::to_string(*url->port);
    again += "/";
    auto reparsed = base::url::parse_absolute_url(again);
    fuzz::require(reparsed.has_value(), "a serialised URL parses");
    fuzz::require(*reparsed == *url, "a serialised URL parses to the same value");
  }
  std::u32string points;
  for (std::size_t i = 0; i + 3 < size && points.size() < 64; i += 4) {
    char32_t c = 0;
    for (std::size_t k = 0; k < 4; ++k) c = (c << 8) | data[i + k];
    points.push_back(c % 0x110000);
  }
  (void)base::url::punycode_encode(points);
  return 0;
}
