#!/usr/bin/env bash
# Sets up the machine, builds with warnings as errors, runs every C++ and JavaScript test and a
# short run of every benchmark and of every fuzz target, then the C++ tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Formatting is part of the build: a file clang-format would change fails the run.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
node --test tests/js/

# Every benchmark runs once, briefly, so that none rots; no figure is checked.
build/release/drovane_bench --benchmark_min_time=0.01 >/dev/null
for script in bench/*.mjs; do
  case "$script" in *_frame.mjs) continue ;; esac  # shared helpers, not a benchmark
  DROVANE_BENCH_SMOKE=1 node "$script" >/dev/null
done

# Every fuzz target runs a few seconds from its committed corpus (the regression inputs among it);
# what it finds goes to a scratch directory, not into the tree.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  scratch=$(mktemp -d)
  "$target" -max_total_time=5 -print_final_stats=1 "$scratch" "fuzz/corpus/$name"
  rm -rf "$scratch"
done

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"
