/*
 * Compares the host found by parse_absolute_url with Node's answer for the sample URLs, then
 * checks ports, Punycode and extreme input against fixed expectations.
 */
#include "base/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/base/url/node_url_oracle.h"

namespace libdrov::base::url {
namespace {

// What our parser says in Node's terms: the host text, "" without one, none on failure.
std::optional<std::string> our_hostname(const std::string& input) {
  auto url = parse_absolute_url(input);
  if (!url) return std::nullopt;
  // A URL without a host, such as a mailto one, has an empty hostname in Node, so a missing host
  // must not look like a failed parse.
  return url->host.value_or("");
}

TEST(UrlTest, HostsMatchNodesUrlParser) {
  const auto& urls = libdrov::testing::sample_urls();
  auto oracle = libdrov::testing::node_url_hostnames(urls);
  if (!oracle) GTEST_SKIP() << "node is not available";
  // The oracle returns only lists as long as urls, so the shared index is in range.
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(our_hostname(urls[i]), (*oracle)[i]) << urls[i];
}

// A port equal to the scheme's default is dropped, so https with 443 reports none, while foo has
// no default and keeps 1.
TEST(UrlTest, SchemeAndPort) {
  struct Case {
    std::string input;
    AbsoluteUrl want;
  };
  const std::vector<Case> cases = {
      {"HTTPS://a.example:443/", {"https", "a.example", std::nullopt}},
      {"http://a.example:8080", {"http", "a.example", 8080}},
      {"mailto:x@y", {"mailto", std::nullopt, std::nullopt}},
      {"foo://h:1", {"foo", "h", 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_absolute_url(c.input), c.want) << c.input;
  EXPECT_EQ(parse_absolute_url("no scheme").error().message, "invalid URL: relative URL without a base");
}

// The encoder adds no xn-- prefix, and a purely ASCII label still ends in the delimiter.
TEST(UrlTest, PunycodeOfKnownLabels) {
  EXPECT_EQ(punycode_encode(U"b\u00fccher"), "bcher-kva");
  EXPECT_EQ(punycode_encode(U"\u4f8b\u5b50"), "fsqu00a");
  EXPECT_EQ(punycode_encode(U"abc"), "abc-");
}

TEST(UrlTest, HostileInputFailsOrParsesWithoutCrashing) {
  std::string deep = "http://" + std::string(100000, '[') + "/";
  EXPECT_FALSE(parse_absolute_url(deep));
  // Only the return matters for this input, so its result is discarded.
  std::string many_dots = "http://" + std::string(50000, '.') + "1/";
  (void)parse_absolute_url(many_dots);
  EXPECT_FALSE(parse_absolute_url("http://\xFF\xFE/"));
}

}  // namespace
}  // namespace libdrov::base::url
