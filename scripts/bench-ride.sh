#!/usr/bin/env bash
# zelko-ride on a fresh home: four one-minute 1080p clips (made once), the
# whole run timed, and what it made counted (proxies, stills, the video).
# Usage: scripts/bench-ride.sh [path to zelko-ride]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ride="${1:-$root/build-bench/backend/zelko-ride}"
footage="${ZELKO_BENCH_DIR:-${TMPDIR:-/tmp}/zelko-ride-bench}/footage"
mkdir -p "$footage"
for i in 1 2 3 4; do
  clip="$footage/GX01000$i.MP4"
  [ -f "$clip" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=$((200 * i))" \
    -t 60 -g 30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$clip"
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
start=$(date +%s.%N)
HOME="$home" XDG_DATA_HOME= XDG_VIDEOS_DIR= XDG_CACHE_HOME= "$ride" "$footage" --name Bench >"$home/out.txt" 2>&1
end=$(date +%s.%N)
cache="$home/Videos/Zelko/.cache"
printf 'zelko-ride, 4 min of 1080p on a fresh home: %.1f s; proxies %s, stills %s, video %s\n' "$(awk "BEGIN { print $end - $start }")" \
  "$(ls "$cache/proxies" 2>/dev/null | wc -l)" "$(ls "$cache/thumbnails" 2>/dev/null | wc -l)" \
  "$(ls "$home/Videos/Zelko/Bench/exports/"*.mp4 2>/dev/null | wc -l)"
