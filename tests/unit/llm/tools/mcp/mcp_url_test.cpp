/*
 * Tables for the helpers that work on MCP addresses as plain text. One resolves the endpoint named
 * by an SSE stream against the stream's address and carries an Authorization query value over to
 * the same server. The others mask credentials and session ids, also inside whole sentences, so
 * they have to find where an address or a value ends.
 */
#include "llm/tools/mcp/mcp_url.h"

#include <gtest/gtest.h>

namespace libdrov::llm::tools::mcp {
namespace {

// The stream's Authorization value is added when the endpoint lies on the same server and has none
// of its own. It is decoded and encoded again on the way, so tok%20en comes out as tok+en.
TEST(McpUrl, EndpointsResolveAgainstTheStreamAddress) {
  struct Case {
    const char* name;
    const char* stream;
    const char* endpoint;
    const char* expected;
  };
  // Relative forms replace the last path segment: m against /x/sse gives /x/m. A scheme-relative
  // form takes just the scheme from the stream, so it can lead to another host.
  const Case cases[] = {
      {"relative path and query gains Authorization", "http://127.0.0.1:9/sse?Authorization=tok%20en",
       "/message?sessionId=abc", "http://127.0.0.1:9/message?sessionId=abc&Authorization=tok+en"},
      {"own Authorization kept", "http://127.0.0.1:9/sse?Authorization=a", "/m?Authorization=b",
       "http://127.0.0.1:9/m?Authorization=b"},
      {"no query gains one", "https://h.example/x/sse?Authorization=a", "m",
       "https://h.example/x/m?Authorization=a"},
      {"absolute endpoint as it is", "http://127.0.0.1:9/sse?Authorization=a", "http://other:1/m",
       "http://other:1/m"},
      {"plain relative", "http://127.0.0.1:9/a/sse", "message?s=1", "http://127.0.0.1:9/a/message?s=1"},
      // The stream's Authorization value is for its own server only.
      {"scheme-relative endpoint on another host", "http://127.0.0.1:9/sse?Authorization=a", "//other:1/m",
       "http://other:1/m"},
      {"absolute endpoint with a capital scheme", "http://127.0.0.1:9/sse?Authorization=a",
       "HTTP://other:1/m", "http://other:1/m"},
      {"scheme-relative endpoint on the same server", "http://127.0.0.1:9/sse?Authorization=a",
       "//127.0.0.1:9/m", "http://127.0.0.1:9/m?Authorization=a"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_sse_endpoint(c.stream, c.endpoint);
    ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message;
    EXPECT_EQ(*resolved, c.expected) << c.name;
  }
  // A stream address that cannot be parsed gives an error value. Only its prefix is compared,
  // since the parser words the rest.
  auto bad = resolve_sse_endpoint("not a url", "/m");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to parse base SSE URL: ")) << bad.error().message;
}

// A value ends at an ampersand, a hash, a blank or a closing bracket, so the sentence around an
// address survives. The name is matched with its case, and only inside a query.
TEST(McpUrl, AuthorizationValuesAreMasked) {
  struct Case {
    const char* name;
    const char* url;
    const char* expected;
  };
  // User information is replaced as a whole, which makes me:pw and a lone tok look alike. An @
  // counts only before the path begins, so a@b in a query or fragment stays.
  const Case cases[] = {
      {"no query", "http://h/sse", "http://h/sse"},
      {"masked among others", "http://h/sse?a=1&Authorization=secret&b=2",
       "http://h/sse?a=1&Authorization=***&b=2"},
      {"case matters", "http://h/sse?authorization=x", "http://h/sse?authorization=x"},
      {"fragment kept", "http://h/?Authorization=s#f", "http://h/?Authorization=***#f"},
      {"inside a failure text",
       "error sending request for url (http://h/sse?Authorization=s): Connection refused",
       "error sending request for url (http://h/sse?Authorization=***): Connection refused"},
      {"before a body", "MCP request failed: http://h/m?a=1&Authorization=x - boom",
       "MCP request failed: http://h/m?a=1&Authorization=*** - boom"},
      {"not in a query", "Authorization=x is a header", "Authorization=x is a header"},
      {"user and password", "https://me:pw@h:8443/mcp", "https://***@h:8443/mcp"},
      {"token as the user name", "https://tok@h/mcp?Authorization=s", "https://***@h/mcp?Authorization=***"},
      {"an @ after the host is no user", "http://h/p?to=a@b#c@d", "http://h/p?to=a@b#c@d"},
      {"each address of a failure text", "MCP request failed: http://u:p@h/m - see http://v:q@g/",
       "MCP request failed: http://***@h/m - see http://***@g/"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_mcp_url(c.url), c.expected) << c.name;
  // Four leading characters stay readable; the three stars do not show how long the id was.
  EXPECT_EQ(mask_session_id("0123456789"), "0123***");
}

TEST(McpUrl, SessionIdsInQueriesAreMasked) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // The word session is found in either case and inside longer names, so SESSION and xsession are
  // masked while id, s and sid are kept. A question mark must come before the name, and a blank
  // ends the query, so "b session=" after a blank is no parameter. An empty value gets no stars.
  const Case cases[] = {
      {"endpoint event line", "data: /message?sessionId=0123456789abcdef",
       "data: /message?sessionId=0123***"},
      {"snake case among others", "http://h/messages/?a=1&session_id=0123456789&b=2",
       "http://h/messages/?a=1&session_id=0123***&b=2"},
      {"ends at a quote, a blank or a fragment",
       R"({"u":"/m?SESSION=abcdefgh"} /m?sid=1&xsession=abcdefgh#f)",
       R"({"u":"/m?SESSION=abcd***"} /m?sid=1&xsession=abcd***#f)"},
      {"other names kept", "/m?id=0123456789&s=abcdefgh", "/m?id=0123456789&s=abcdefgh"},
      {"not in a query", "sessionId=0123456789 and a?b", "sessionId=0123456789 and a?b"},
      {"empty value", "/m?sessionId=&a=1", "/m?sessionId=&a=1"},
      {"a name cut by a blank", "/m?a b session=0123456789", "/m?a b session=0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_session_query(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
