/*
 * Checks which request follows a redirect, given the current request, the status and the Location
 * text. Each row holds either the complete next request or the failure text. The remaining tests
 * cover what that decision leans on or reports: the origin of a URL, and a form of the URL fit for
 * messages.
 */
#include "base/http/redirect.h"

#include <gtest/gtest.h>

namespace libdrov::base::http {
namespace {

// When the origin changes, Accept is the only one of these five expected to survive.
const Headers kCredentials = {{"Authorization", "Bearer sk"},
                              {"x-api-key", "k"},
                              {"x-goog-api-key", "g"},
                              {"Cookie", "c=1"},
                              {"Accept", "text/event-stream"}};

TEST(FollowRedirect, DecidesTargetMethodAndHeaders) {
  struct Row {
    std::string name;
    Request current;
    int status;
    std::string location;
    Result<Request> expected;
  };
  const Request post{"POST", "https://api.example.test/v1/chat?key=1", kCredentials, "{}"};
  const Headers post_json = {{"Authorization", "Bearer sk"}, {"Content-Type", "application/json"}};
  // Statuses 307 and 308 keep method and body, while 302 on POST and 303 on PUT become GET with an
  // empty body. Content-Type then goes with the body, but Authorization stays because the origin
  // is the same. Relative targets resolve against the directory of the current path: "../c" from
  // /a/b starts at /a/, steps up to / and gives /c. An absolute target keeps its own spelling, so
  // API and :443 stay in the URL although the origin counts as equal.
  const Row rows[] = {
      {"relative path keeps credentials on the same origin", post, 307, "/v2/chat",
       Request{"POST", "https://api.example.test/v2/chat", kCredentials, "{}"}},
      {"explicit default port is the same origin", post, 308, "https://API.example.test:443/x",
       Request{"POST", "https://API.example.test:443/x", kCredentials, "{}"}},
      {"other host drops credentials", post, 307, "https://other.example.test/v1",
       Request{"POST", "https://other.example.test/v1", {{"Accept", "text/event-stream"}}, "{}"}},
      {"other port drops credentials", post, 307, "https://api.example.test:8443/v1",
       Request{"POST", "https://api.example.test:8443/v1", {{"Accept", "text/event-stream"}}, "{}"}},
      {"http to https is another origin", Request{"GET", "http://h.test/a", kCredentials, ""}, 301,
       "https://h.test/a", Request{"GET", "https://h.test/a", {{"Accept", "text/event-stream"}}, ""}},
      {"302 turns POST into GET without body", Request{"POST", "http://h.test/a", post_json, "{}"}, 302, "b",
       Request{"GET", "http://h.test/b", {{"Authorization", "Bearer sk"}}, ""}},
      {"303 turns PUT into GET", Request{"PUT", "http://h.test/a/b", {}, "x"}, 303, "../c",
       Request{"GET", "http://h.test/c", {}, ""}},
      {"301 keeps GET", Request{"GET", "http://h.test/a", {}, ""}, 301, "/b?q=1",
       Request{"GET", "http://h.test/b?q=1", {}, ""}},
      {"https to http refused", post, 302, "http://api.example.test/v1/chat",
       fail(
           "error following redirect for url (https://api.example.test/v1/chat): redirect from https to http "
           "refused")},
      {"unsupported scheme refused", post, 302, "ftp://api.example.test/x",
       fail("error following redirect for url (https://api.example.test/v1/chat): builder error: unsupported "
            "URL "
            "scheme `ftp`")},
  };
  for (const Row& row : rows) {
    const Result<Request> got = follow_redirect(row.current, row.status, row.location);
    // Both sides must agree first, because the lines below read error() or the value from got and
    // row.expected alike.
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.name;
    if (!got) {
      EXPECT_EQ(got.error().message, row.expected.error().message) << row.name;
      continue;
    }
    EXPECT_EQ(got->method, row.expected->method) << row.name;
    EXPECT_EQ(got->url, row.expected->url) << row.name;
    EXPECT_EQ(got->headers, row.expected->headers) << row.name;
    EXPECT_EQ(got->body, row.expected->body) << row.name;
  }
}

TEST(UrlOrigin, FillsDefaultPortsAndLowersHost) {
  // The parentheses around Origin{...} keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(url_origin("https://Example.TEST/a"), (Origin{"https", "example.test", 443}));
  EXPECT_EQ(url_origin("http://127.0.0.1:8080"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_EQ(url_origin("file:///etc/passwd").error().message, "builder error: unsupported URL scheme `file`");
  EXPECT_FALSE(url_origin("not a url").has_value());
}

TEST(DisplayUrl, LeavesOutQueryAndUserInfo) {
  // User info, query and fragment go, but a port that was written stays.
  EXPECT_EQ(display_url("https://user:pw@h.test:8443/v1/models?key=secret#x"),
            "https://h.test:8443/v1/models");
  // An empty path is shown as a slash.
  EXPECT_EQ(display_url("http://h.test"), "http://h.test/");
}

}  // namespace
}  // namespace libdrov::base::http
