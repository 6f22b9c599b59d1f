#!/usr/bin/env bash
# The .deb: made with cpack from this build tree, its files and dependencies
# checked, and the installed layout run (extracted, not installed: the
# programs find each other, the assets and the interface beside themselves).
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'kill "${backend:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$build" && cpack -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/zelko_*_amd64.deb)"
fail() { echo "FAIL: $*"; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
for need in ffmpeg libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libsodium23 libwebrtc-audio-processing1 libaubio5; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/zelko ./usr/bin/zelko-ride ./usr/lib/zelko/zelko ./usr/lib/zelko/zelko-backend \
         ./usr/lib/zelko/ui/index.html ./usr/lib/zelko/assets/zelko-logo.png \
         ./usr/lib/zelko/zelko-reframe.so ./usr/lib/zelko/zelko-find-action ./usr/lib/zelko/zelko-sound-sync.so ./usr/lib/zelko/zelko-speech.so ./usr/lib/zelko/zelko-drawing.so ./usr/lib/zelko/zelko-draw \
         ./usr/lib/zelko/zelko-hear-speech ./usr/lib/zelko/zelko-sync-sound ./usr/lib/zelko/zelko-beats.so ./usr/lib/zelko/zelko-find-beats \
         ./usr/share/applications/zelko.desktop ./usr/share/icons/hicolor/scalable/apps/zelko.svg \
         ./usr/share/doc/zelko/copyright; do
  grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
grep -q '^License: GPL-3+' "$root/usr/share/doc/zelko/copyright" || fail "the copyright file does not state GPL-3+"
grep -q '^MimeType=x-scheme-handler/zelko;' "$root/usr/share/applications/zelko.desktop" || fail "no zelko:// handler"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$root/usr/share/applications/zelko.desktop"; fi

# The installed service serves the installed interface.
mkdir -p "$work/home"
HOME="$work/home" ZELKO_UI_DIR= "$root/usr/bin/../lib/zelko/zelko-backend" --port 0 >"$work/backend.log" 2>&1 &
backend=$!
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/backend.log")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the installed backend did not start: $(cat "$work/backend.log")"
page="$(curl -s "http://127.0.0.1:$port/")"
grep -q 'ZELKO' <<<"$page" || fail "the installed backend does not serve the interface: $page"
"$root/usr/lib/zelko/zelko-ride" --help >/dev/null || fail "zelko-ride does not run"
# The installed beat helper loads the beat plugin beside it (and aubio).
ffmpeg -v error -f lavfi -i "aevalsrc='if(lt(mod(t\,0.5)\,0.02)\,0.9*sin(2*PI*1000*t)\,0)':s=44100:d=8" "$work/clicks.wav"
grid="$("$root/usr/lib/zelko/zelko-find-beats" ffmpeg "$work/clicks.wav")" || fail "zelko-find-beats does not run: $grid"
grep -q '"tempo_bpm": *1[12][0-9]' <<<"$grid" || fail "zelko-find-beats found no 120 BPM grid: $grid"
echo "package ok: $(basename "$deb"), $(wc -l <<<"$files") entries"
