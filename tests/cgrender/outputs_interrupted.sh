#!/usr/bin/env bash
# The renderer's outputs when the render is interrupted (SIGINT, SIGTERM) and
# when the disk fills up (a small tmpfs in a private mount namespace, where
# that can be made): nothing is left under a final name but what was there
# before, and no temporary file stays behind.
#   outputs_interrupted.sh CGRENDER LIBDIR WORKDIR
set -u
cg=$1 lib=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
args=(--operator sheetunderlay --lib-dir "$lib" --font test --size 64x32)

# A complete PNG ends with its IEND chunk.
complete_png() { [ "$(tail -c 8 "$1" | head -c 4)" = IEND ]; }

for sig in INT TERM; do
  d=$work/$sig
  mkdir -p "$d/fields"
  echo "old clip" >"$d/clip.y4m"
  "$cg" "${args[@]}" --length 2000000 --out "$d/clip.y4m" --out "$d/sheet.png" \
    --out "$d/fields/" --trace "$d/trace.jsonl" 2>/dev/null &
  pid=$!
  # Interrupt once rendering is under way: some field pictures are in place.
  for _ in $(seq 1 400); do
    [ "$(ls "$d/fields" | wc -l)" -ge 3 ] && break
    sleep 0.05
  done
  kill "-$sig" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -ne 0 ] || fail "SIG$sig: exit status 0"
  [ "$(cat "$d/clip.y4m")" = "old clip" ] || fail "SIG$sig: clip.y4m changed"
  left=$(ls -A "$d" | tr '\n' ' ')
  [ "$left" = "clip.y4m fields " ] || fail "SIG$sig: left behind: $left"
  n=0
  for f in "$d/fields"/* "$d/fields"/.[!.]*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in
      field_*.png) complete_png "$f" || fail "SIG$sig: $f is not a complete PNG" ;;
      *) fail "SIG$sig: left behind in fields/: $(basename "$f")" ;;
    esac
    n=$((n + 1))
  done
  [ "$n" -ge 1 ] || fail "SIG$sig: no field picture was written before the signal"
  echo "SIG$sig: exit status $status, $n complete field pictures, nothing else left"
done

# A path of more than 1024 characters is removed as a short one is.
d=$work/long/$(printf 'd%.0s' $(seq 1 200))
for _ in 1 2 3 4 5; do d=$d/$(printf 'd%.0s' $(seq 1 200)); done
mkdir -p "$d"
"$cg" "${args[@]}" --length 2000000 --out "$d/clip.y4m" 2>/dev/null &
pid=$!
for _ in $(seq 1 400); do
  [ -n "$(ls -A "$d")" ] && break
  sleep 0.05
done
sleep 0.2
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -ne 0 ] || fail "long path: exit status 0"
[ -z "$(ls -A "$d")" ] || fail "long path: left behind: $(ls -A "$d")"
echo "long path (${#d} characters): exit status $status, nothing left"

# A reader that closes the pipe: the run ends by SIGPIPE (status 141) and the
# other outputs' temporary files are removed.
for first in "--out -" "--trace -"; do
  d=$work/pipe
  rm -rf "$d"
  mkdir -p "$d"
  # shellcheck disable=SC2086
  "$cg" "${args[@]}" --length 2000000 $first --out "$d/clip.y4m" 2>/dev/null | head -c 1000 >/dev/null
  status=${PIPESTATUS[0]}
  [ "$status" -eq 141 ] || fail "$first | head: exit status $status, not 141"
  [ -z "$(ls -A "$d")" ] || fail "$first | head: left behind: $(ls -A "$d")"
  echo "$first | head: exit status $status, nothing left"
done

# A full disk: a 256 KiB tmpfs, where a private mount namespace can be made.
d=$work/tmpfs
mkdir -p "$d"
if unshare -m true 2>/dev/null; then
  unshare -m bash -c '
    d=$1 cg=$2; shift 2
    mount -t tmpfs -o size=256k tmpfs "$d" || exit 77
    echo "old clip" >"$d/clip.y4m"
    "$cg" "$@" --length 2000 --out "$d/clip.y4m" --out "$d/sheet.png" 2>"$d/../tmpfs.err"
    status=$?
    [ "$status" -eq 5 ] || { echo "exit status $status, not 5"; exit 1; }
    [ "$(cat "$d/clip.y4m")" = "old clip" ] || { echo "clip.y4m changed"; exit 1; }
    left=$(ls -A "$d" | tr "\n" " ")
    [ "$left" = "clip.y4m " ] || { echo "left behind: $left"; exit 1; }
    exit 0' _ "$d" "$cg" "${args[@]}"
  status=$?
  case $status in
    0) echo "full tmpfs: reported ($(head -1 "$work/tmpfs.err")), nothing left" ;;
    77) echo "full tmpfs: skipped (no tmpfs can be mounted here)" ;;
    *) fail "full tmpfs" ;;
  esac
else
  echo "full tmpfs: skipped (no private mount namespace here)"
fi

if [ "$failures" -eq 0 ]; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
