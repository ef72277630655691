#!/usr/bin/env bash
# Listing and extraction with the bundled official 7-Zip against Debian's 7zz, on the same
# archives: a 7z of many small files (10 folders of 1,000 files, -mx1), a zip of the same files,
# and a tar.gz of 64 MiB of incompressible data. Each measurement is the best wall time of three
# runs. Usage: bench/engines.sh [bundled 7zz] [system 7zz]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bundled=${1:-$here/build/engine/7zz}
system=${2:-/usr/bin/7zz}
for e in "$bundled" "$system"; do
  [ -x "$e" ] || { echo "no archiver at $e" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/small" "$work/src/big"
for d in $(seq 1 10); do
  mkdir -p "$work/src/small/d$d"
  for f in $(seq 1 1000); do printf 'folder %d file %d %0200d\n' "$d" "$f" "$f" > "$work/src/small/d$d/f$f.txt"; done
done
head -c $((64 << 20)) /dev/urandom > "$work/src/big/random.bin"
(cd "$work/src" && "$system" a -bd -mx1 "$work/small.7z" small >/dev/null &&
  "$system" a -bd -mx1 "$work/small.zip" small >/dev/null &&
  tar cf - big | gzip -1 > "$work/big.tar.gz")

best() {  # best of three wall times of the command, in seconds
  local best=0
  for _ in 1 2 3; do
    rm -rf "$work/out"
    local t0 t
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t=$(( $(date +%s%N) - t0 ))
    if [ "$best" = 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%d.%03d' $((best / 1000000000)) $((best / 1000000 % 1000))
}

version() { "$1" i 2>/dev/null | grep -m1 -o '7-Zip[^:]*' | sed 's/ *$//'; }
echo "bundled: $(version "$bundled")   system: $(version "$system")"
echo
echo "| Archive | Operation | Bundled (s) | Debian (s) |"
echo "|---|---|---|---|"
for a in small.7z small.zip; do
  echo "| $a | l -slt | $(best "$bundled" l -slt "$work/$a") | $(best "$system" l -slt "$work/$a") |"
  echo "| $a | x | $(best "$bundled" x -y -o"$work/out" "$work/$a") | $(best "$system" x -y -o"$work/out" "$work/$a") |"
done
pipe_list() { "$1" x -so "$work/big.tar.gz" | "$1" l -slt -si -ttar; }
pipe_x() { "$1" x -so "$work/big.tar.gz" | "$1" x -si -ttar -y -o"$work/out"; }
echo "| big.tar.gz | x -so \| l -si -ttar | $(best pipe_list "$bundled") | $(best pipe_list "$system") |"
echo "| big.tar.gz | x -so \| x -si -ttar | $(best pipe_x "$bundled") | $(best pipe_x "$system") |"
