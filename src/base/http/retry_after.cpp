#include "base/http/retry_after.h"

#include <array>
#include <cstdint>

#include "base/unicode.h"

namespace libdrov::base::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// A reader over the value that takes fixed pieces in order; any mismatch fails the whole read.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view piece) {
    if (!text_.starts_with(piece)) return false;
    text_.remove_prefix(piece.size());
    return true;
  }
  // Exactly `count` digits, or with `padded`, one blank and `count` - 1 digits (asctime's day).
  std::optional<int> digits(std::size_t count, bool padded = false) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      if (padded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Civil {
  int year = 0;
  int month = 0;  // 0-11
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool read_time(Cursor& c, Civil& t) {
  auto h = c.digits(2);
  if (!h || !c.literal(":")) return false;
  auto m = c.digits(2);
  if (!m || !c.literal(":")) return false;
  auto s = c.digits(2);
  if (!s) return false;
  t.hour = *h;
  t.minute = *m;
  t.second = *s;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate: short day name, blanks, four-digit year) or
// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850: long day name, dashes, two-digit year, left as read).
template <std::size_t N>
std::optional<Civil> gmt_date(std::string_view text, const std::array<std::string_view, N>& day_names,
                              std::string_view separator, std::size_t year_digits) {
  Cursor c(text);
  Civil t;
  if (!c.one_of(day_names) || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal(separator)) return std::nullopt;
  auto month = c.one_of(kMonths);
  if (!month || !c.literal(separator)) return std::nullopt;
  auto year = c.digits(year_digits);
  if (!year || !c.literal(" ") || !read_time(c, t) || !c.literal(" GMT") || !c.done()) return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  return t;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Civil> asctime_date(std::string_view text) {
  Cursor c(text);
  Civil t;
  if (!c.one_of(kDays) || !c.literal(" ")) return std::nullopt;
  auto month = c.one_of(kMonths);
  if (!month || !c.literal(" ")) return std::nullopt;
  auto day = c.digits(2, true);
  if (!day || !c.literal(" ") || !read_time(c, t) || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.done()) return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  return t;
}

// In whole seconds: the clock's own ticks (nanoseconds) cannot count the years 0000 to 9999 that
// a date may name, and a date outside their range would wrap around.
std::optional<std::chrono::sys_seconds> to_time_point(const Civil& t) {
  const std::chrono::year_month_day date{std::chrono::year(t.year),
                                         std::chrono::month(static_cast<unsigned>(t.month + 1)),
                                         std::chrono::day(static_cast<unsigned>(t.day))};
  // The leap second 60 is allowed by the grammar; it reads as the next second.
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) +
         seconds(t.second);
}

std::optional<milliseconds> delay_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::chrono::duration_cast<seconds>(kLongestRetryAfter).count();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kCap) value = kCap;  // saturates; every further digit keeps it there
  }
  return milliseconds(seconds(value));
}

}  // namespace

std::optional<milliseconds> parse_retry_after(std::string_view value,
                                              std::chrono::system_clock::time_point now) {
  value = unicode::trim(value);
  if (auto wait = delay_seconds(value)) return wait;
  std::optional<Civil> civil = gmt_date(value, kDays, " ", 4);
  std::optional<std::chrono::sys_seconds> at;
  if (civil) {
    at = to_time_point(*civil);
  } else if ((civil = gmt_date(value, kLongDays, "-", 2))) {
    // The century that puts the date no more than 50 calendar years after now.
    const auto today = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(today);
    const int now_year = static_cast<int>(date.year());
    std::chrono::year_month_day later = date + std::chrono::years(50);
    if (!later.ok()) later = later.year() / later.month() / std::chrono::last;  // from 29 February
    civil->year += now_year - now_year % 100;
    at = to_time_point(*civil);
    if (at && *at > std::chrono::sys_days(later) + std::chrono::floor<seconds>(now - today)) {
      civil->year -= 100;
      at = to_time_point(*civil);
    }
  } else if ((civil = asctime_date(value))) {
    at = to_time_point(*civil);
  }
  if (!at) return std::nullopt;
  // `at` is a whole second, so rounding the difference up is rounding `now` down.
  const auto wait = std::chrono::time_point_cast<milliseconds>(*at) - std::chrono::floor<milliseconds>(now);
  if (wait <= milliseconds(0)) return milliseconds(0);
  return wait < kLongestRetryAfter ? wait : kLongestRetryAfter;
}

std::optional<milliseconds> retry_after_of(int status, const Headers& headers,
                                           std::chrono::system_clock::time_point now) {
  if (status != 429 && status != 503) return std::nullopt;
  const auto header = find_header(headers, "retry-after");
  if (!header) return std::nullopt;
  return parse_retry_after(*header, now);
}

}  // namespace libdrov::base::http
