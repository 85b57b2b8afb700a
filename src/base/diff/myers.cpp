#include "base/diff/myers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace libdrov::base::diff {
namespace {

using Index = std::int64_t;

struct Split {
  Index x_mid;
  Index y_mid;
  bool low_minimal;
  bool high_minimal;
};

// The search over the part of the sequences left after setting aside unmatched ids. `changed_x`
// and `changed_y` mark the elements that the script removes or adds.
class Search {
 public:
  Search(std::span<const std::uint32_t> x, std::span<const std::uint32_t> y)
      : x_(x), y_(y), changed_x_(x.size(), false), changed_y_(y.size(), false) {
    const std::size_t diagonals = x.size() + y.size() + 3;
    forward_.assign(diagonals, 0);
    backward_.assign(diagonals, 0);
    offset_ = static_cast<Index>(y.size()) + 1;
    // Roughly the square root of the size, at least 1024 steps: beyond that a split is rarely
    // worth its cost, and a heuristic split keeps the script correct.
    Index bound = 1;
    for (std::size_t d = diagonals; d != 0; d >>= 2) bound <<= 1;
    too_expensive_ = std::max<Index>(1024, bound);
  }

  void run() {
    struct Range {
      Index x_off, x_lim, y_off, y_lim;
      bool minimal;
    };
    std::vector<Range> pending{{0, static_cast<Index>(x_.size()), 0, static_cast<Index>(y_.size()), false}};
    while (!pending.empty()) {
      Range r = pending.back();
      pending.pop_back();
      while (r.x_off < r.x_lim && r.y_off < r.y_lim && x_[r.x_off] == y_[r.y_off]) ++r.x_off, ++r.y_off;
      while (r.x_off < r.x_lim && r.y_off < r.y_lim && x_[r.x_lim - 1] == y_[r.y_lim - 1])
        --r.x_lim, --r.y_lim;
      if (r.x_off == r.x_lim) {
        for (Index j = r.y_off; j < r.y_lim; ++j) changed_y_[j] = true;
      } else if (r.y_off == r.y_lim) {
        for (Index i = r.x_off; i < r.x_lim; ++i) changed_x_[i] = true;
      } else {
        const Split s = middle(r.x_off, r.x_lim, r.y_off, r.y_lim, r.minimal);
        pending.push_back({r.x_off, s.x_mid, r.y_off, s.y_mid, s.low_minimal});
        pending.push_back({s.x_mid, r.x_lim, s.y_mid, r.y_lim, s.high_minimal});
      }
    }
  }

  const std::vector<bool>& changed_x() const { return changed_x_; }
  const std::vector<bool>& changed_y() const { return changed_y_; }

 private:
  Index& fd(Index d) { return forward_[static_cast<std::size_t>(d + offset_)]; }
  Index& bd(Index d) { return backward_[static_cast<std::size_t>(d + offset_)]; }

  // The point where a shortest path through [x_off, x_lim) x [y_off, y_lim) crosses its middle
  // diagonal band. The ranges hold no common first or last element.
  Split middle(Index x_off, Index x_lim, Index y_off, Index y_lim, bool find_minimal) {
    const Index d_min = x_off - y_lim;
    const Index d_max = x_lim - y_off;
    const Index f_mid = x_off - y_off;
    const Index b_mid = x_lim - y_lim;
    Index f_min = f_mid, f_max = f_mid, b_min = b_mid, b_max = b_mid;
    const bool odd = ((f_mid - b_mid) & 1) != 0;
    fd(f_mid) = x_off;
    bd(b_mid) = x_lim;
    for (Index cost = 1;; ++cost) {
      if (f_min > d_min) {
        fd(--f_min - 1) = -1;
      } else {
        ++f_min;
      }
      if (f_max < d_max) {
        fd(++f_max + 1) = -1;
      } else {
        --f_max;
      }
      for (Index d = f_max; d >= f_min; d -= 2) {
        const Index low = fd(d - 1);
        const Index high = fd(d + 1);
        const Index x0 = low >= high ? low + 1 : high;
        Index x = x0;
        Index y = x0 - d;
        while (x < x_lim && y < y_lim && x_[x] == y_[y]) ++x, ++y;
        fd(d) = x;
        if (odd && b_min <= d && d <= b_max && bd(d) <= x) return {x, y, true, true};
      }
      if (b_min > d_min) {
        bd(--b_min - 1) = INT64_MAX;
      } else {
        ++b_min;
      }
      if (b_max < d_max) {
        bd(++b_max + 1) = INT64_MAX;
      } else {
        --b_max;
      }
      for (Index d = b_max; d >= b_min; d -= 2) {
        const Index low = bd(d - 1);
        const Index high = bd(d + 1);
        const Index x0 = low < high ? low : high - 1;
        Index x = x0;
        Index y = x0 - d;
        while (x_off < x && y_off < y && x_[x - 1] == y_[y - 1]) --x, --y;
        bd(d) = x;
        if (!odd && f_min <= d && d <= f_max && x <= fd(d)) return {x, y, true, true};
      }
      if (find_minimal || cost < too_expensive_) continue;

      // Too costly: split where the forward or the backward search got furthest. Each has made
      // at least `cost` steps of progress, so both halves are smaller than the range.
      Index f_best_sum = -1, f_best_x = x_off;
      for (Index d = f_max; d >= f_min; d -= 2) {
        Index x = std::min(fd(d), x_lim);
        Index y = x - d;
        if (y_lim < y) x = y_lim + d, y = y_lim;
        if (f_best_sum < x + y) f_best_sum = x + y, f_best_x = x;
      }
      Index b_best_sum = INT64_MAX, b_best_x = x_lim;
      for (Index d = b_max; d >= b_min; d -= 2) {
        Index x = std::max(x_off, bd(d));
        Index y = x - d;
        if (y < y_off) x = y_off + d, y = y_off;
        if (x + y < b_best_sum) b_best_sum = x + y, b_best_x = x;
      }
      if ((x_lim + y_lim) - b_best_sum < f_best_sum - (x_off + y_off))
        return {f_best_x, f_best_sum - f_best_x, true, false};
      return {b_best_x, b_best_sum - b_best_x, false, true};
    }
  }

  std::span<const std::uint32_t> x_;
  std::span<const std::uint32_t> y_;
  std::vector<bool> changed_x_;
  std::vector<bool> changed_y_;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
  Index offset_ = 0;
  Index too_expensive_ = 0;
};

void push(std::vector<DiffOp>& ops, OpTag tag, std::size_t old_index, std::size_t new_index) {
  if (!ops.empty() && ops.back().tag == tag) {
    ++ops.back().len;
    return;
  }
  ops.push_back({tag, old_index, new_index, 1});
}

}  // namespace

std::vector<DiffOp> diff_ids(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids) {
  std::size_t prefix = 0;
  while (prefix < old_ids.size() && prefix < new_ids.size() && old_ids[prefix] == new_ids[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < old_ids.size() - prefix && suffix < new_ids.size() - prefix &&
         old_ids[old_ids.size() - 1 - suffix] == new_ids[new_ids.size() - 1 - suffix])
    ++suffix;
  const auto old_mid = old_ids.subspan(prefix, old_ids.size() - prefix - suffix);
  const auto new_mid = new_ids.subspan(prefix, new_ids.size() - prefix - suffix);

  // An id missing from the other side can never be part of a common subsequence, so leaving
  // such elements out of the search changes no length and marks them changed at once.
  std::unordered_map<std::uint32_t, std::uint8_t> seen;  // bit 1: in old, bit 2: in new
  seen.reserve(old_mid.size() + new_mid.size());
  for (std::uint32_t id : old_mid) seen[id] |= 1;
  for (std::uint32_t id : new_mid) seen[id] |= 2;
  std::vector<std::uint32_t> kept_old, kept_new;
  std::vector<std::size_t> kept_old_at, kept_new_at;
  for (std::size_t i = 0; i < old_mid.size(); ++i) {
    if (seen[old_mid[i]] == 3) kept_old.push_back(old_mid[i]), kept_old_at.push_back(i);
  }
  for (std::size_t j = 0; j < new_mid.size(); ++j) {
    if (seen[new_mid[j]] == 3) kept_new.push_back(new_mid[j]), kept_new_at.push_back(j);
  }
  Search search(kept_old, kept_new);
  search.run();
  std::vector<bool> changed_old(old_mid.size(), true);
  std::vector<bool> changed_new(new_mid.size(), true);
  for (std::size_t k = 0; k < kept_old.size(); ++k) changed_old[kept_old_at[k]] = search.changed_x()[k];
  for (std::size_t k = 0; k < kept_new.size(); ++k) changed_new[kept_new_at[k]] = search.changed_y()[k];

  // The unchanged elements of both sides pair up in order; between two of them, removals are
  // listed before additions.
  std::vector<DiffOp> ops;
  if (prefix > 0) ops.push_back({OpTag::kEqual, 0, 0, prefix});
  std::size_t i = 0, j = 0;
  while (i < old_mid.size() || j < new_mid.size()) {
    while (i < old_mid.size() && changed_old[i]) push(ops, OpTag::kDelete, prefix + i, prefix + j), ++i;
    while (j < new_mid.size() && changed_new[j]) push(ops, OpTag::kInsert, prefix + i, prefix + j), ++j;
    if (i < old_mid.size() && j < new_mid.size()) {
      push(ops, OpTag::kEqual, prefix + i, prefix + j), ++i, ++j;
    } else if (i < old_mid.size()) {  // unreachable while both sides keep equally many
      push(ops, OpTag::kDelete, prefix + i, prefix + j), ++i;
    } else if (j < new_mid.size()) {
      push(ops, OpTag::kInsert, prefix + i, prefix + j), ++j;
    }
  }
  if (suffix > 0) {
    if (!ops.empty() && ops.back().tag == OpTag::kEqual) {
      ops.back().len += suffix;
    } else {
      ops.push_back({OpTag::kEqual, old_ids.size() - suffix, new_ids.size() - suffix, suffix});
    }
  }
  return ops;
}

}  // namespace libdrov::base::diff
