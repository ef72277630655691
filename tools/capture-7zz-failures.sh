#!/usr/bin/env bash
# Captures how the archiver reports failures: standard output, standard error and exit code of
# each case, for the tests of the messages shown to people. Run it again when the archiver
# changes: each file is named by case and archiver version
# (e.g. fail-list-need-password-7zz2602.stderr.txt).
# Run as root to capture the full-disk cases (a small tmpfs is mounted) and the permission cases
# (run as the user "nobody"); without root those cases are left out and their old files kept.
# Usage: tools/capture-7zz-failures.sh [path-to-7zz]
set -euo pipefail
ZZ=$(readlink -f "${1:-/usr/bin/7zz}")
OUT=$(cd "$(dirname "$0")/.." && pwd)/tests/engine/fixtures
VER=7zz$("$ZZ" i | sed -nE 's/^7-Zip[^0-9]* ([0-9]+)\.([0-9]+).*/\1\2/p' | head -1)
WORK=$(mktemp -d)
MNT=
cleanup() {
  if [ -n "$MNT" ]; then umount "$MNT" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"
chmod 755 "$WORK"
export TZ=UTC
sw=(-sccUTF-8 -scsUTF-8)
job=(-bb1 -bsp1 -y "${sw[@]}")

# capture CASE [stdin-text|-] COMMAND...: writes CASE's .stdout.txt, .stderr.txt and .code.txt.
# "-" gives the archiver the null device as input, as the program does without a password.
capture() {
  local name=$1 input=$2
  shift 2
  local base="$OUT/fail-$name-$VER" rc=0
  if [ "$input" = - ]; then
    "$@" </dev/null >"$base.stdout.txt" 2>"$base.stderr.txt" || rc=$?
  else
    printf '%s\n%s\n' "$input" "$input" | "$@" >"$base.stdout.txt" 2>"$base.stderr.txt" || rc=$?
  fi
  echo "$rc" >"$base.code.txt"
  if [ "$rc" -eq 0 ]; then echo "capture $name: the archiver did not fail" >&2; exit 1; fi
}

mkdir -p src
printf 'alpha\n' >src/a.txt
head -c 300000 /dev/urandom >src/r.bin
printf 'pw\npw\n' | "$ZZ" a names.7z -t7z -p -mhe=on "${job[@]}" src >/dev/null
printf 'pw\npw\n' | "$ZZ" a data.7z -t7z -p "${job[@]}" src >/dev/null
"$ZZ" a plain.7z -t7z -mx1 "${job[@]}" src >/dev/null
"$ZZ" a vol.7z -t7z -mx0 -v100k "${job[@]}" src >/dev/null
rm vol.7z.002

# Passwords: none given for encrypted names or data, or a wrong one.
capture list-need-password - "$ZZ" l -slt "${sw[@]}" names.7z
capture test-need-password - "$ZZ" t data.7z "${job[@]}"
capture list-wrong-password bad "$ZZ" l -slt "${sw[@]}" names.7z
capture extract-wrong-password bad "$ZZ" x data.7z -oout-wrong "${job[@]}"

# Not an archive, or one this archiver can't read.
capture list-not-archive - "$ZZ" l -slt "${sw[@]}" src/a.txt
capture test-not-archive - "$ZZ" t src/r.bin "${job[@]}"
capture list-missing-archive - "$ZZ" l -slt "${sw[@]}" absent.7z

# Methods a format can't hold, and formats this archiver can't write.
capture compress-zip-lzma2 - "$ZZ" a m.zip -tzip -m0=LZMA2 "${job[@]}" src/a.txt
capture compress-tar-method - "$ZZ" a m.tar -ttar -m0=LZMA2 "${job[@]}" src/a.txt
capture compress-unwritable-format - "$ZZ" a m.lz4 -tlz4 "${job[@]}" src/a.txt

# A chosen source that isn't there.
capture compress-missing-source - "$ZZ" a miss.7z "${job[@]}" src/a.txt src/absent.txt
capture hash-missing-source - "$ZZ" h -scrcSHA256 "${sw[@]}" src/a.txt src/absent.txt

# Damaged archives: bytes changed inside the packed data, and a cut-off archive.
cp plain.7z crc.7z
printf '\xff\xff\xff\xff\xff\xff\xff\xff' | dd of=crc.7z bs=1 seek=1000 conv=notrunc status=none
capture test-damaged - "$ZZ" t crc.7z "${job[@]}"
capture extract-damaged - "$ZZ" x crc.7z -oout-crc "${job[@]}"
head -c 150000 plain.7z >cut.7z
capture list-truncated - "$ZZ" l -slt "${sw[@]}" cut.7z
capture test-truncated - "$ZZ" t cut.7z "${job[@]}"

# A volume set with its second volume gone.
capture list-missing-volume - "$ZZ" l -slt "${sw[@]}" vol.7z.001
capture test-missing-volume - "$ZZ" t vol.7z.001 "${job[@]}"
"$ZZ" a vol.zip -tzip -mx0 -v100k "${job[@]}" src >/dev/null
rm vol.zip.002
capture test-missing-zip-volume - "$ZZ" t vol.zip.001 "${job[@]}"

# Adding to an encrypted archive with another password.
capture compress-add-wrong-password other "$ZZ" a data.7z -p "${job[@]}" src/a.txt

if [ "$(id -u)" -eq 0 ]; then
  # A full disk: a tmpfs far smaller than the data.
  MNT=$WORK/full
  mkdir -p "$MNT"
  mount -t tmpfs -o size=64k tmpfs "$MNT"
  capture compress-no-space - "$ZZ" a "$MNT/big.7z" -mx0 "${job[@]}" src
  capture extract-no-space - "$ZZ" x plain.7z -o"$MNT/out" "${job[@]}"
  umount "$MNT"
  MNT=

  # Permission denied, as an ordinary user: a folder it can't write, a file it can't read.
  mkdir -p ro rw
  chmod 555 ro
  chmod 777 rw
  cp src/a.txt secret.txt
  chmod 600 secret.txt
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  capture compress-permission-denied - "${as[@]}" "$ZZ" a ro/x.7z "${job[@]}" src/a.txt
  capture compress-unreadable-source - "${as[@]}" "$ZZ" a rw/x.7z "${job[@]}" src/a.txt secret.txt
  capture hash-unreadable-source - "${as[@]}" "$ZZ" h -scrcSHA256 "${sw[@]}" src/a.txt secret.txt
  capture extract-permission-denied - "${as[@]}" "$ZZ" x plain.7z -oro "${job[@]}"
else
  echo "not root: full-disk and permission cases not captured" >&2
fi
echo "captured into $OUT ($VER)"
