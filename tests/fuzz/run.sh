#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds them with the captured archiver output of
# tests/engine/fixtures, and runs each for a bounded number of inputs. A crash, a sanitizer
# report or a failed property fails that target; its input is kept in build-fuzz/crashes/.
# Ends with one line, "N passed, N failed", a target counting as one.
# Usage: tests/fuzz/run.sh [scale]   (scale multiplies every target's runs; default 1)
# Replay a crash: build-fuzz/<target> build-fuzz/crashes/<target>-crash-...
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$ROOT/build-fuzz
SCALE=${1:-1}
CXX=${FUZZ_CXX:-clang++}
FIX=$ROOT/tests/engine/fixtures
LAUNCH=()
command -v ccache >/dev/null && LAUNCH=(ccache)
# clang 14 can't read libstdc++ 12's <expected>: the sources built here must not include it.
FLAGS=(-std=c++2b -O1 -g -fno-omit-frame-pointer -I"$ROOT" -Wall -Wextra
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
SOURCES=(base/json.cpp engine/read/text.cpp engine/read/listing_text.cpp engine/read/hash_table.cpp
         engine/read/engine_info.cpp engine/read/failure_text.cpp
         engine/read/list_stream.cpp engine/read/listing_summary.cpp
         engine/run/memory_linux.cpp
         engine/read/progress.cpp app/call_args.cpp
         engine/read/name_encoding.cpp engine/read/name_encoding_table.cpp
         engine/read/name_encoding_weigh.cpp engine/read/name_encoding_posix.cpp)
# target, runs, longest input
# (about a minute in all on an idle core; each target also stops after 40 s on a slow machine)
TARGETS=(
  "listing_fuzz 15000 8192"
  "list_stream_fuzz 15000 8192"
  "hash_table_fuzz 25000 8192"
  "failure_fuzz 30000 4096"
  "progress_fuzz 15000 4096"
  "call_args_fuzz 40000 4096"
  "probe_fuzz 10000 8192"
)

passed=0
failed=0
mkdir -p "$OUT/obj" "$OUT/crashes"

build() {
  local objs=() src obj
  for src in "${SOURCES[@]}"; do
    obj=$OUT/obj/$(tr / _ <<<"$src").o
    if ! "${LAUNCH[@]}" "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$ROOT/$src" -o "$obj"; then
      return 1
    fi
    objs+=("$obj")
  done
  local entry name
  for entry in "${TARGETS[@]}"; do
    read -r name _ _ <<<"$entry"
    "${LAUNCH[@]}" "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -c "$ROOT/tests/fuzz/$name.cpp" \
      -o "$OUT/obj/$name.o" || return 1
    "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$OUT/obj/$name.o" "${objs[@]}" -o "$OUT/$name" || return 1
  done
}

# seed TARGET FILE PREFIX: a seed of PREFIX (printf format) followed by FILE.
seed() {
  local dir=$OUT/corpus/$1
  { printf "$3"; cat "$2"; } >"$dir/$(basename "$2")-$(printf "$3" | od -An -tx1 | tr -d ' \n')"
}

seed_all() {
  local t f
  rm -rf "$OUT/corpus"
  for t in listing_fuzz list_stream_fuzz hash_table_fuzz failure_fuzz progress_fuzz call_args_fuzz probe_fuzz; do
    mkdir -p "$OUT/corpus/$t"
  done
  for f in "$FIX"/list-*.txt; do
    seed listing_fuzz "$f" ''
    seed list_stream_fuzz "$f" '\7'
    seed list_stream_fuzz "$f" '\77'
  done
  # Hand-made listings: names ending in white space and carriage returns, CR LF line ends.
  for f in "$ROOT"/tests/fuzz/seeds/list-*.txt; do
    seed listing_fuzz "$f" ''
    seed list_stream_fuzz "$f" '\7'
    seed list_stream_fuzz "$f" '\1'
  done
  seed hash_table_fuzz "$FIX/hash-two-files-7zz2602.txt" 'alpha.txt\0docs\0\0'
  seed hash_table_fuzz "$FIX/hash-two-files-7zz2602.txt" '/x/alpha.txt\0/y/docs/\0\0'
  for f in "$FIX"/hash-*.txt; do
    if [ -f "${f%.txt}.args" ]; then
      { cat "${f%.txt}.args"; printf '\0'; cat "$f"; } >"$OUT/corpus/hash_table_fuzz/$(basename "$f")"
    fi
  done
  for f in "$FIX"/*.stderr.txt; do
    seed failure_fuzz "$f" '\0'
    seed failure_fuzz "$f" '\2'
  done
  for f in "$FIX"/progress-*.txt "$FIX"/fail-compress-no-space-*.stdout.txt \
           "$FIX"/fail-test-damaged-*.stdout.txt; do
    seed progress_fuzz "$f" '\3'
    seed progress_fuzz "$f" '\203'
  done
  cp "$ROOT"/tests/fuzz/seeds/call-*.txt "$OUT/corpus/call_args_fuzz/"
  cp "$ROOT"/tests/fuzz/seeds/failure-*.txt "$OUT/corpus/failure_fuzz/"
  cp "$FIX"/info-*.txt "$OUT/corpus/probe_fuzz/"
}

if ! command -v "$CXX" >/dev/null || ! build >"$OUT/build.log" 2>&1; then
  tail -30 "$OUT/build.log" 2>/dev/null
  echo "fuzz: BUILD FAILED (needs clang and libclang-rt-14-dev)"
  echo "0 passed, 1 failed"
  exit 1
fi
seed_all

for entry in "${TARGETS[@]}"; do
  read -r name runs maxlen <<<"$entry"
  runs=$((runs * SCALE))
  log=$OUT/$name.log
  start=$(date +%s)
  "$OUT/$name" "$OUT/corpus/$name" -runs="$runs" -max_len="$maxlen" -max_total_time=40 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$OUT/crashes/$name-" >"$log" 2>&1
  rc=$?
  secs=$(($(date +%s) - start))
  done_runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $name: $done_runs runs in ${secs}s, no crash"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED after ${secs}s (exit $rc)"
    grep -E 'ERROR: |property failed|SUMMARY|Test unit written' "$log" | head -8
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
