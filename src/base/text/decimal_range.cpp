/*
 * Finds the power of ten of the literal's first nonzero digit and adds the exponent; a sum of zero
 * or more means above.
 */
#include "base/text/decimal_range.h"

#include <algorithm>

namespace libdrov::base::text {

bool above_double_range(std::string_view body) {
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool minus = digits.front() == '-';
    if (minus || digits.front() == '+') digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (minus) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // "12.5" gives 1 and "0.001" gives -3, so "0.001e400" sums to 397 and lies above.
  const long long lead =
      first < point ? static_cast<long long>(point - first - 1) : -static_cast<long long>(first - point);
  return lead + exponent >= 0;
}

}  // namespace libdrov::base::text
