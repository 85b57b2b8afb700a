/*
 * Checks the edit scripts that diff_ids makes from two id sequences. Small cases compare the exact
 * script. Random ones are replayed by apply, which must rebuild the new sequence, and their kept
 * ids are counted against an independent longest common subsequence. The large case is only
 * replayed.
 */
#include "base/diff/myers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace libdrov::base::diff {
namespace {

using Ids = std::vector<std::uint32_t>;

// Replays the script over `old_ids`, checking that it covers both sides in order.
Ids apply(const std::vector<DiffOp>& ops, const Ids& old_ids, const Ids& new_ids) {
  Ids out;
  std::size_t i = 0, j = 0;
  for (const DiffOp& op : ops) {
    // Each op must start where the one before it ended on both sides, so a gap, an overlap or an
    // empty op shows up here. EXPECT is used since gtest's ASSERT macros need a function returning
    // void.
    EXPECT_GT(op.len, 0u);
    EXPECT_EQ(op.old_index, i);
    EXPECT_EQ(op.new_index, j);
    switch (op.tag) {
      case OpTag::kEqual:
        for (std::size_t k = 0; k < op.len; ++k) {
          EXPECT_EQ(old_ids[i + k], new_ids[j + k]);
          out.push_back(old_ids[i + k]);
        }
        i += op.len, j += op.len;
        break;
      case OpTag::kDelete: i += op.len; break;
      case OpTag::kInsert:
        out.insert(out.end(), new_ids.begin() + static_cast<std::ptrdiff_t>(j),
                   new_ids.begin() + static_cast<std::ptrdiff_t>(j + op.len));
        j += op.len;
        break;
    }
  }
  EXPECT_EQ(i, old_ids.size());
  EXPECT_EQ(j, new_ids.size());
  // Neighbouring ops with the same tag should have been one longer op.
  for (std::size_t k = 1; k < ops.size(); ++k) EXPECT_NE(ops[k - 1].tag, ops[k].tag);
  return out;
}

// t[i][j] is the best length for the first i ids of `a` and the first j of `b`; row and column 0
// stay 0 for the empty prefix. {1, 2, 3} and {1, 9, 3} give 2. Time and memory grow with the
// product of the sizes, so this suits short inputs only.
std::size_t lcs_length(const Ids& a, const Ids& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Deletions plus insertions come to both sizes minus twice this sum, so a script is shortest
// exactly when the sum equals lcs_length.
std::size_t equal_length(const std::vector<DiffOp>& ops) {
  std::size_t n = 0;
  for (const DiffOp& op : ops) n += op.tag == OpTag::kEqual ? op.len : 0;
  return n;
}

// An op holds tag, old index, new index and length. An insert after a delete carries the old index
// already moved on: replacing the 2 in {1, 2, 3} deletes at (1, 1) and inserts at (2, 1).
TEST(DiffIds, ScriptsOfSmallCases) {
  using enum OpTag;
  const struct {
    const char* name;
    Ids old_ids;
    Ids new_ids;
    std::vector<DiffOp> expected;
  } cases[] = {
      {"both empty", {}, {}, {}},
      {"insert all", {}, {1, 2}, {{kInsert, 0, 0, 2}}},
      {"delete all", {1, 2}, {}, {{kDelete, 0, 0, 2}}},
      {"same", {1, 2, 3}, {1, 2, 3}, {{kEqual, 0, 0, 3}}},
      {"replace middle",
       {1, 2, 3},
       {1, 9, 3},
       {{kEqual, 0, 0, 1}, {kDelete, 1, 1, 1}, {kInsert, 2, 1, 1}, {kEqual, 2, 2, 1}}},
      {"insert middle", {1, 3}, {1, 2, 3}, {{kEqual, 0, 0, 1}, {kInsert, 1, 1, 1}, {kEqual, 1, 2, 1}}},
      {"disjoint", {1, 2}, {3, 4}, {{kDelete, 0, 0, 2}, {kInsert, 2, 0, 2}}},
      {"interleaved changes group deletions first",
       {1, 5, 2, 6},
       {7, 5, 8, 6},
       {{kDelete, 0, 0, 1},
        {kInsert, 1, 0, 1},
        {kEqual, 1, 1, 1},
        {kDelete, 2, 2, 1},
        {kInsert, 3, 2, 1},
        {kEqual, 3, 3, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diff_ids(c.old_ids, c.new_ids), c.expected) << c.name;
  }
}

TEST(DiffIds, RandomScriptsAreValidAndMinimal) {
  // The fixed seed and plain remainders give the same inputs on each run, so the printed round
  // number is enough to find a failing case again.
  std::mt19937 rng(42);
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t alphabet = 1 + rng() % 6;
    Ids a(rng() % 40), b;
    for (auto& v : a) v = rng() % alphabet;
    // b: an edit of a, so that long equal runs and scattered changes both occur.
    for (std::uint32_t v : a) {
      // About one id in ten is dropped and one in ten gets an extra id before it. The extra one
      // may be `alphabet` or `alphabet + 1`, which never occur in `a`.
      const unsigned r = rng() % 10;
      if (r == 0) continue;
      if (r == 1) b.push_back(rng() % (alphabet + 2));
      b.push_back(v);
    }
    const auto ops = diff_ids(a, b);
    EXPECT_EQ(apply(ops, a, b), b) << round;
    EXPECT_EQ(equal_length(ops), lcs_length(a, b)) << round;
  }
}

TEST(DiffIds, LargeInputsPastTheCostBoundStayValid) {
  // Two random sequences over a small alphabet: many matches, a long search, the heuristic split.
  std::mt19937 rng(7);
  Ids a(20000), b(20000);
  for (auto& v : a) v = rng() % 4;
  for (auto& v : b) v = rng() % 4;
  // Only validity is checked: a heuristic split may cost a few extra edits, and the table in
  // lcs_length would need 400 million cells.
  const auto ops = diff_ids(a, b);
  EXPECT_EQ(apply(ops, a, b), b);
}

}  // namespace
}  // namespace libdrov::base::diff
