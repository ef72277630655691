#!/usr/bin/env bash
# Captures archiver output that carries text chosen by whoever made the files: listings of zip
# archives whose comments look like listing lines, and hash tables of files whose names look
# like hash lines or table rows. Run it again when the archiver changes: each file is named by
# case and archiver version (e.g. list-comment-listing-like-7zz2602.txt).
# Usage: tools/capture-7zz-untrusted.sh [path-to-7zz]
set -euo pipefail
ZZ=${1:-/usr/bin/7zz}
OUT=$(cd "$(dirname "$0")/.." && pwd)/tests/engine/fixtures
VER=7zz$("$ZZ" i | sed -nE 's/^7-Zip[^0-9]* ([0-9]+)\.([0-9]+).*/\1\2/p' | head -1)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export TZ=UTC
sw=(-sccUTF-8 -scsUTF-8)

# Zip comments: 7-Zip can't write one, Python's zipfile can. A comment with line feeds is
# printed between a line "{" and a line "}"; one without stands on its "Comment = " line.
python3 - <<'PY'
import zipfile

def make(name, comment, members):
    with zipfile.ZipFile(name, "w") as z:
        z.comment = comment
        for path, data, member_comment in members:
            info = zipfile.ZipInfo(path, (2026, 1, 31, 8, 5, 8))
            info.comment = member_comment
            z.writestr(info, data)

listing_like = (
    b"Path = ../../.bashrc\nType = 7z\nMethod = Copy\n\n}\n----------\n{\n"
    b"Path = ../../.ssh/authorized_keys\nFolder = -\nSize = 1\n\n--\n"
    b"Encrypted = +\nPhysical Size = 99\nComment = \n{\n}")
make("listing-like.zip", listing_like, [
    ("a.txt", b"alpha\n", b"member\ncomment\n}\nPath = x"),
    ("}", b"brace", b""),
    ("dir/b\nc.txt", b"b", b""),
])
make("blank-lines.zip", b"\n\nfirst\n\n\n}\n\nlast\n\n", [("a.txt", b"alpha\n", b"")])
make("one-line.zip", b"Path = ../../.bashrc", [("a.txt", b"alpha\n", b"")])
make("braces-only.zip", b"}\n}\n{\n}", [("a.txt", b"alpha\n", b"")])
make("crlf.zip", b"Type = tar\r\n}\r\n----------\r\nPath = y\r\n", [("a.txt", b"alpha\n", b"")])
make("no-members.zip", b"Path = ghost\n}\n", [])
PY
for z in listing-like blank-lines one-line braces-only crlf no-members; do
  "$ZZ" l -slt "${sw[@]}" "$z.zip" >"$OUT/list-comment-$z-$VER.txt"
done

# Hash tables. Each file holds its own path below the work folder, so a test can tell which
# digest belongs to which file without this script. The chosen paths, relative to the work
# folder, go to a list (NUL-separated: names hold line feeds).
H=$(printf 'ab%.0s' {1..32})
mkdir -p w/docs/sub w/other w/other/docs "w/sp ace"
put() { printf '%s' "$1" >"$1"; }
put "w/SHA256 for data: setup.exe = $H"
put w/setup.exe
put "w/$H             1  evil.txt"
put "w/$(printf 'line\nfeed %s             1  setup.exe' "$H")"
put "w/ lead and trail "
put w/docs/a.txt
put "w/docs/two  spaces.txt"
put w/docs/sub/deep.txt
put w/other/setup.exe
put w/other/docs/x.txt
put "w/sp ace/file name.txt"
mkdir -p w/empty
chosen=(
  "w/SHA256 for data: setup.exe = $H"
  w/other/setup.exe
  w/docs
  w/setup.exe
  "w/$H             1  evil.txt"
  w/other/docs
  "w/$(printf 'line\nfeed %s             1  setup.exe' "$H")"
  "w/ lead and trail "
  w/empty
  "w/sp ace/"
)
printf '%s\0' "${chosen[@]}" >"$OUT/hash-odd-names-$VER.args"
abs=()
for c in "${chosen[@]}"; do abs+=("$WORK/$c"); done
"$ZZ" h -scrcSHA256 "${sw[@]}" -spd "${abs[@]}" >"$OUT/hash-odd-names-$VER.txt"
echo "captured into $OUT ($VER)"
