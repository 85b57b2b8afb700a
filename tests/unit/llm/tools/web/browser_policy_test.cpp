/*
 * Runs three helpers of the browser tool over tables of inputs and compares their results exactly:
 * action-name lists, the URL policy and output truncation. Each table is walked by one loop, so a
 * new case is a new row, and failures are reported under the row's name, URL or text size. Error
 * messages are compared whole, so rewording one breaks its rows. The last URL test keeps no
 * expected hosts of its own: it takes them from Node and feeds them back into the policy as an
 * allow list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "llm/tools/web/browser_actions.h"
#include "llm/tools/web/truncate_output.h"
#include "llm/tools/web/url_policy.h"
#include "unit/base/url/node_url_oracle.h"

namespace libdrov::llm::tools::web {
namespace {

using Strings = std::vector<std::string>;

TEST(BrowserActions, ListsNormaliseToSortedKnownNames) {
  struct Case {
    const char* name;
    Strings list;
    Strings kept;
    Strings dropped;
  };
  // Names are trimmed and lower-cased before the lookup, so " Click" and "CLICK" become one
  // "click", while blank entries reach neither list. The kept names come out sorted, but the
  // dropped ones keep their input order: "navigate now" stays ahead of "nav".
  const std::vector<Case> cases = {
      {"spelling variants fold into one, unknown dropped",
       {" Click", "CLICK", "Hover", "", "  "},
       {"click"},
       {"hover"}},
      {"sorted by bytes, duplicates gone",
       {"type", "close", "trace_stop", "navigate", "type", "trace_start"},
       {"close", "navigate", "trace_start", "trace_stop", "type"},
       {}},
      {"all nine survive",
       {"navigate", "click", "type", "extract", "screenshot", "evaluate", "trace_start", "trace_stop",
        "close"},
       {"click", "close", "evaluate", "extract", "navigate", "screenshot", "trace_start", "trace_stop",
        "type"},
       {}},
      {"a name inside other text is no name", {"navigate now", "nav"}, {}, {"navigate now", "nav"}},
      {"empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const NormalizedActions got = normalize_browser_actions(c.list);
    EXPECT_EQ(got.kept, c.kept) << c.name;
    EXPECT_EQ(got.dropped, c.dropped) << c.name;
    // This second entry point takes the same raw list and must agree with the kept names, also
    // when unknown ones were dropped.
    EXPECT_EQ(supported_browser_actions(c.list, "banned_commands"), c.kept) << c.name;
  }
}

TEST(BrowserActions, MembershipSetKeepsUnknownNamesButNotBlankOnes) {
  const auto set = browser_action_set({" Evaluate ", "hover", "", "\t"});
  // The comparator is part of the set's type, so the expected value has to name std::less<> to be
  // comparable at all.
  EXPECT_EQ(set, (std::set<std::string, std::less<>>{"evaluate", "hover"}));
}

struct UrlCase {
  const char* name;
  Strings blocked;
  Strings allowed;
  std::string url;
  std::string error;  // empty: passes
};

TEST(BrowserUrlPolicy, SchemesAndDomains) {
  const Strings kBlocked = {"file", "ftp", "ws", "wss"};
  // Blocked entries are matched ignoring case but not trimmed, while allowed entries are trimmed
  // as well. A "*." entry admits the name after it and whatever ends in a dot plus that name:
  // a.b.example.com passes "*.example.com", but badexample.com lacks the dot. With a bare "*." the
  // name is empty, so "x.example." passes because it ends in a dot. A blank entry trims to the
  // empty host and thus equals that of about:blank.
  const std::vector<UrlCase> cases = {
      {"blocked scheme in capitals is shown lower-cased",
       kBlocked,
       {},
       "FILE:///etc/passwd",
       "URL scheme 'file' is blocked by core_browser policy"},
      {"blocked entries compare ignoring case",
       {"FTP"},
       {},
       "ftp://h.example/",
       "URL scheme 'ftp' is blocked by core_browser policy"},
      {"blocked entries are not trimmed", {" ws"}, {}, "ws://h.example/", ""},
      {"not absolute", kBlocked, {}, "example.com/page", "Invalid URL format"},
      {"empty text", kBlocked, {}, "", "Invalid URL format"},
      {"empty allow list admits every host", kBlocked, {}, "https://anything.example/", ""},
      {"wildcard admits the domain itself", {}, {"*.example.com"}, "https://example.com/", ""},
      {"wildcard admits a subdomain", {}, {"*.example.com"}, "https://a.b.Example.COM/x", ""},
      {"wildcard refuses a host that only ends the same",
       {},
       {"*.example.com"},
       "https://badexample.com/",
       "URL host 'badexample.com' is not in allowed_domains"},
      {"plain entry admits only itself",
       {},
       {"example.com"},
       "https://www.example.com/",
       "URL host 'www.example.com' is not in allowed_domains"},
      {"plain entry trimmed and lower-cased", {}, {"  Example.COM "}, "http://example.com:8080/", ""},
      {"later entries are tried", {}, {"a.example", "*.b.example"}, "http://x.b.example/", ""},
      {"no host is refused with an empty name",
       {},
       {"example.com"},
       "mailto:someone@example.com",
       "URL host '' is not in allowed_domains"},
      {"a blank entry admits a URL without host", {}, {"example.com", " "}, "about:blank", ""},
      {"a blank entry admits no named host",
       {},
       {""},
       "http://example.com/",
       "URL host 'example.com' is not in allowed_domains"},
      {"IPv6 hosts keep their brackets", {}, {"[::1]"}, "http://[0:0::1]:3000/", ""},
      {"IPv4 number forms are normalised first", {}, {"127.0.0.1"}, "http://0x7f.1/", ""},
      {"percent-encoded host is decoded first", {}, {"example.com"}, "http://%65xample.com/", ""},
      {"bare wildcard admits dotted hosts", {}, {"*."}, "http://x.example./", ""},
  };
  for (const UrlCase& c : cases) {
    auto got = check_browser_url(c.blocked, c.allowed, c.url);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // result that holds a value.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    } else {
      // Stops the test here, since the next line reads an error that exists only without a value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

// The host the policy compares is the one Node's WHATWG parser reads from the same text: a list
// that admits nothing names it in the refusal, and a list of just that host admits the URL.
TEST(BrowserUrlPolicy, HostsAreTheOnesNodesUrlParserReads) {
  const auto& urls = libdrov::testing::sample_urls();
  auto oracle = libdrov::testing::node_url_hostnames(urls);
  if (!oracle) GTEST_SKIP() << "node is not available";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    auto refused = check_browser_url({}, {"nothing.invalid"}, urls[i]);
    ASSERT_FALSE(refused.has_value()) << urls[i];
    // An empty oracle entry means that Node could not parse the text, and the policy must then
    // blame the format, not the host.
    if (!(*oracle)[i]) {
      EXPECT_EQ(refused.error().message, "Invalid URL format") << urls[i];
      continue;
    }
    // The WHATWG standard leaves the host of a scheme it does not know in its original case,
    // whereas the policy reports hosts in lower case.
    const std::string host = base::unicode::to_ascii_lower(*(*oracle)[i]);
    EXPECT_EQ(refused.error().message, "URL host '" + host + "' is not in allowed_domains") << urls[i];
    EXPECT_TRUE(check_browser_url({}, {host}, urls[i]).has_value()) << urls[i];
  }
}

TEST(BrowserTruncateOutput, CutsByCharactersAndMarksOnlyACut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::string a20000(20000, 'a');
  // The limit counts characters: the five bytes of the accented row are three characters, so a
  // limit of 2 keeps the first three bytes. In invalid UTF-8 the bytes FF and FE count as one
  // character each. The mark comes on top of the limit.
  const std::vector<Case> cases = {
      {a20000 + "b", 20000, a20000 + "\n... [truncated]"},
      {a20000, 20000, a20000},
      {"", 0, ""},
      {"x", 0, "\n... [truncated]"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t\n... [truncated]"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80\n... [truncated]"},
      {"\xFF\xFEz", 2, "\xFF\xFE\n... [truncated]"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_truncate_output(c.text, c.max), c.want) << c.text.size();
}

}  // namespace
}  // namespace libdrov::llm::tools::web
