/*
 * Compares the full status line text for known codes and for codes without a reason phrase.
 */
#include "base/http/status.h"

#include <gtest/gtest.h>

namespace libdrov::base::http {
namespace {

TEST(StatusText, NamesCodeAndReason) {
  struct Row {
    int code;
    std::string expected;
  };
  // 299, 529 and 599 lie inside familiar ranges yet have no name, so the text must come from the
  // exact code, not from its class.
  const Row rows[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {529, "529 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const Row& row : rows) EXPECT_EQ(status_text(row.code), row.expected) << row.code;
}

}  // namespace
}  // namespace libdrov::base::http
