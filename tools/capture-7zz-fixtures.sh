#!/usr/bin/env bash
# Captures the archiver output that the engine's parser tests read (listing, hash, probe, errors). Run it again when the
# archiver changes: each file is named by case and archiver version (e.g. list-encrypted-7zz2602.txt).
# Usage: tools/capture-7zz-fixtures.sh [path-to-7zz]
set -euo pipefail
ZZ=${1:-/usr/bin/7zz}
OUT=$(cd "$(dirname "$0")/.." && pwd)/tests/engine/fixtures
VER=7zz$("$ZZ" i | sed -nE 's/^7-Zip[^0-9]* ([0-9]+)\.([0-9]+).*/\1\2/p' | head -1)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export TZ=UTC
stamp() { touch -d '2026-01-31 08:05:09' "$@"; }
sw=(-sccUTF-8 -scsUTF-8)
job=(-bb1 -bsp1 -y "${sw[@]}")

# Known contents: the hash test computes their SHA-256 itself.
mkdir -p src/docs
printf 'alpha\n' >src/alpha.txt
printf 'beta beta\n' >src/docs/beta.txt
: >src/docs/empty.txt
stamp src/alpha.txt src/docs/beta.txt src/docs/empty.txt src/docs src

"$ZZ" i >"$OUT/info-$VER.txt"

"$ZZ" a plain.7z "${job[@]}" ./src/* >/dev/null
"$ZZ" l -slt "${sw[@]}" plain.7z >"$OUT/list-plain-$VER.txt"

printf 'pw\npw\n' | "$ZZ" a enc.7z -t7z -p -mhe=on "${job[@]}" ./src/* >/dev/null
printf 'pw\n' | "$ZZ" l -slt "${sw[@]}" enc.7z >"$OUT/list-encrypted-$VER.txt"
printf 'bad\n' | "$ZZ" t enc.7z "${job[@]}" >/dev/null 2>"$OUT/test-wrong-password-$VER.stderr.txt" || true

"$ZZ" a plain.zip -tzip "${job[@]}" ./src/* >/dev/null
"$ZZ" l -slt "${sw[@]}" plain.zip >"$OUT/list-zip-$VER.txt"

(cd src && "$ZZ" h -scrcSHA256 "${sw[@]}" alpha.txt docs >"$OUT/hash-two-files-$VER.txt")

"$ZZ" a x.br -tbrotli "${job[@]}" src/alpha.txt >/dev/null 2>"$OUT/compress-unsupported-type-$VER.stderr.txt" || true

# Progress captures: tools/capture-progress.
echo "captured into $OUT ($VER)"
