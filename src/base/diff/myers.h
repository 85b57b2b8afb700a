// A shortest edit script between two sequences of integer ids, by Myers' algorithm in linear
// space (forward and backward searches meeting in a middle snake). Ids that occur in only one
// sequence are set aside first, which keeps the script minimal and makes a wholly rewritten
// text cost linear time. Past a cost bound on one split the search takes the furthest-reaching
// path instead, so the script stays valid but may no longer be minimal. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace libdrov::base::diff {

enum class OpTag : std::uint8_t { kEqual, kDelete, kInsert };

// A run of `len` elements: kEqual pairs old[old_index..] with new[new_index..]; kDelete removes
// old[old_index..]; kInsert adds new[new_index..]. For kDelete `new_index` is where the new side
// stands, for kInsert `old_index` likewise.
struct DiffOp {
  OpTag tag;
  std::size_t old_index;
  std::size_t new_index;
  std::size_t len;
  friend bool operator==(const DiffOp&, const DiffOp&) = default;
};

// The runs that turn `old_ids` into `new_ids`, covering both in order. Between two equal runs
// all deletions come before all insertions; no run is empty; neighbouring runs differ in tag.
std::vector<DiffOp> diff_ids(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids);

}  // namespace libdrov::base::diff
