#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ and prints their figures.
# Not part of the test command: timings on shared machines are noisy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-bench"
ZELKO_BUILD_DIR="$build" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DZELKO_BUILD_BENCH=ON -DZELKO_BUILD_TESTS=OFF
backend="$build/backend/zelko-backend"

echo "== JSON writers"
"$build/backend/bench/json_bench" --benchmark_min_time=0.5

echo "== telemetry"
"$build/backend/bench/telemetry_bench"

echo "== tracks: parse time per 10k points (linear), idle memory after scans of large tracks"
"$build/backend/bench/track_bench" "$backend"

echo "== preflight: 8 probes at a time"
"$build/backend/bench/preflight_bench"

echo "== scan of 300 clips: cold, again, after a restart (probes kept on disk)"
"$build/backend/bench/scan_bench" "$backend" 300

echo "== proxy of a 60-second 1080p60 clip"
"$build/backend/bench/proxy_bench" 2>/dev/null

echo "== colour: 10 s of 1080p HLG to 720p, untreated, tone-mapped, HDR export"
"$build/backend/bench/colour_bench"

echo "== sync by sound: 8 clips of 10 minutes"
"$build/backend/bench/sync_bench"

echo "== story: prompt and clean-up of the largest session, previews of 12 beats"
"$build/backend/bench/story_bench"

echo "== pictures of a render: overlay frames of a 60-second segment, title and end cards"
"$build/backend/bench/render_bench"

echo "== music mix of a 3-minute video"
"$build/backend/bench/mix_bench"

echo "== render job: 6 segments from 1080p60 to 720p"
"$build/backend/bench/render_job_bench"

echo "== reel: remix against a new render"
"$build/backend/bench/reel_bench"

echo "== local analysis of a minute of 1080p30 footage"
"$build/backend/bench/local_bench"

echo "== local analysis job: FFmpeg runs per clip (5 clips, 2 of them synced cameras)"
"$build/backend/bench/decode_count_bench" "$backend"

echo "== interface: bundle size and time to the Sessions screen in headless Chromium"
(cd "$root/ui" && ZELKO_BACKEND="$backend" node bench/ui_bench.mjs)

echo "== interface: the Moments view with 50 clips and 1,000 moments"
(cd "$root/ui" && ZELKO_BACKEND="$backend" node bench/moments_bench.mjs)

echo "== analysis job: 6 clips, AI answers after 2 s"
"$build/backend/bench/analysis_bench" "$backend" "$build/backend/tests/doubles/gemini-double"

echo "== health latency while slow work runs"
"$build/backend/bench/slow_work_bench" "$backend" "$build/backend/tests/doubles/gemini-double"

echo "== session listing"
"$build/backend/bench/session_list_bench"

echo "== session index of 1,000 sessions shared by two programs"
"$build/backend/bench/session_index_bench"

echo "== service start-up and memory"
"$build/backend/bench/service_startup_bench" "$backend" 20

echo "== idle memory after a large scan and renders (plugins loaded on the way)"
"$build/backend/bench/memory_after_work_bench" "$backend" 300

echo "== health requests per second (wrk, 2 threads, 32 connections, 5 s)"
home="$(mktemp -d)"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME="$home" "$backend" --port "$port" >/dev/null 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" >/dev/null && break; sleep 0.05; done
wrk -t2 -c32 -d5s "http://127.0.0.1:$port/api/health" | grep -E 'Requests/sec|Latency|requests in'
echo "resident memory after load: $(awk '/VmRSS/ {printf "%.1f MB", $2/1024}' /proc/$pid/status)"
# Beside it, a plain static server answering a file of the same size
# (nginx when installed, else Python's), for the ratio.
static="$(mktemp -d)"
printf '{"status": "ok"}' > "$static/health"
sport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
if command -v nginx >/dev/null; then
  cat > "$static/nginx.conf" <<CONF
daemon off; worker_processes 1; pid $static/nginx.pid; error_log $static/error.log;
events { worker_connections 1024; }
http { access_log off; server { listen 127.0.0.1:$sport; root $static; } }
CONF
  nginx -c "$static/nginx.conf" -p "$static" &
  label="nginx (1 worker)"
else
  (cd "$static" && exec python3 -m http.server "$sport" --bind 127.0.0.1 >/dev/null 2>&1) &
  label="python3 -m http.server"
fi
spid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$sport/health" >/dev/null && break; sleep 0.05; done
echo "static server beside it: $label"
wrk -t2 -c32 -d5s "http://127.0.0.1:$sport/health" | grep -E 'Requests/sec'
kill "$spid" 2>/dev/null || true; rm -rf "$static"

echo "== zelko-ride on a fresh home"
"$root/scripts/bench-ride.sh" "$build/backend/zelko-ride"
