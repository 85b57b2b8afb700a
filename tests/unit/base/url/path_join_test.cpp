/*
 * Joins pairs of base URL and path from a table and compares the complete URL, with slashes,
 * queries and fragments on either side of the join.
 */
#include "base/url/path_join.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::base::url {
namespace {

// Slashes are trimmed only at the join itself, so those after a ? or # in the base survive. With
// two queries the path's comes first: base "?t=1" and path "?alt=sse" give "?alt=sse&t=1". An
// empty base query leaves no stray separator.
TEST(JoinUrlPath, PutsOneSlashBetweenThePathsAndTheQueryLast) {
  struct Row {
    const char* name;
    std::string base;
    std::string path;
    std::string url;
  };
  const Row rows[] = {
      {"plain", "https://h/v1", "chat/completions", "https://h/v1/chat/completions"},
      {"closing slashes of the base", "https://h/v1//", "chat/completions", "https://h/v1/chat/completions"},
      {"leading slashes of the path", "https://h/v1/", "//api/chat", "https://h/v1/api/chat"},
      {"an origin only", "http://127.0.0.1:9", "api/chat", "http://127.0.0.1:9/api/chat"},
      {"no base", "", "chat/completions", "/chat/completions"},
      {"no path", "https://h/v1/messages//", "", "https://h/v1/messages"},
      {"a query of the base, slashes in it kept", "https://h/v1/?k=a/b/", "chat", "https://h/v1/chat?k=a/b/"},
      {"a fragment of the base", "https://h/v1#x/", "chat", "https://h/v1/chat#x/"},
      {"queries of both", "https://h/v1beta/?t=1", "m:stream?alt=sse",
       "https://h/v1beta/m:stream?alt=sse&t=1"},
      {"an empty query of the base", "https://h/v1?", "m:stream?alt=sse", "https://h/v1/m:stream?alt=sse"},
  };
  for (const Row& row : rows) EXPECT_EQ(join_url_path(row.base, row.path), row.url) << row.name;
}

}  // namespace
}  // namespace libdrov::base::url
