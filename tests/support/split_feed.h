// Runs an incremental decoder over one input cut at given offsets, so that a test can loop over
// every split of the input. The decoder is anything with feed(bytes, out) and finish() or
// finish(out) returning Result<void>.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::testing {

template <typename Item>
struct Decoded {
  std::vector<Item> items;             // everything delivered, also before a failure
  std::optional<std::string> failure;  // the first failure's message

  friend bool operator==(const Decoded&, const Decoded&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    os << "{items: [";
    for (const Item& item : d.items) os << '"' << item << "\" ";
    return os << "], failure: " << (d.failure ? '"' + *d.failure + '"' : std::string("none")) << "}";
  }
};

// Feeds input[0, cuts[0]), input[cuts[0], cuts[1]), ..., the rest, then ends the stream, stopping
// at the first failure. `cuts` must be ascending offsets within the input.
template <typename Item, typename Decoder>
Decoded<Item> feed_split(Decoder decoder, std::string_view input, const std::vector<std::size_t>& cuts) {
  Decoded<Item> got;
  auto keep = [&](const auto& result) {
    if (!result) got.failure = result.error().message;
    return result.has_value();
  };
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (!keep(decoder.feed(input.substr(at, cut - at), got.items))) return got;
    at = cut;
  }
  if (!keep(decoder.feed(input.substr(at), got.items))) return got;
  if constexpr (requires { decoder.finish(got.items); }) {
    keep(decoder.finish(got.items));
  } else {
    keep(decoder.finish());
  }
  return got;
}

// Checks that `decoder` gives `expected` for the whole input, for every cut into two pieces and
// for 1-byte pieces; reports the first split that differs.
template <typename Item, typename Decoder>
void expect_every_split(const Decoder& decoder, std::string_view name, std::string_view input,
                        const Decoded<Item>& expected) {
  EXPECT_EQ(feed_split<Item>(decoder, input, {}), expected) << name << ": whole";
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    const Decoded<Item> got = feed_split<Item>(decoder, input, {cut});
    if (got != expected) {
      ADD_FAILURE() << name << ": split at " << cut << " gives " << got << ", expected " << expected;
      break;
    }
  }
  std::vector<std::size_t> bytewise;
  for (std::size_t cut = 1; cut < input.size(); ++cut) bytewise.push_back(cut);
  EXPECT_EQ(feed_split<Item>(decoder, input, bytewise), expected) << name << ": 1-byte pieces";
}

}  // namespace libdrov::testing
