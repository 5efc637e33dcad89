#!/usr/bin/env bash
# The work queue measured, each part on its own nats-server with JetStream on loopback
# ports, and against `vantrel convert --jobs` on the same documents in the same run:
#  - throughput: COUNT jobs (the given documents, repeated) from 3 concurrent submitters,
#    converted by 1 and then by 2 worker processes (one engine each);
#  - the per-job cost of the queue: 2 workers against `vantrel convert --jobs 2`;
#  - a three-node cluster (deploy/nats/node-*.conf on loopback ports): streams with three
#    replicas, one node stopped, jobs still converted.
# Faults (a killed worker, dead letters, server restarts) are the test suite's
# (tests/queue_test.cpp, which starts its own server the same way).
#   scripts/benchmark-queue.sh [COUNT] [-- DOCUMENT...]   (default 100, the .docx files of ../shared/corpus/docx)
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-100}"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shift; done
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then set -- ../shared/corpus/docx/*.docx; fi
[ -x build/cli/vantrel ] || bash scripts/build.sh release >/dev/null
command -v nats-server >/dev/null || { echo "nats-server is not installed (scripts/install-dependencies.sh)"; exit 1; }
V="$PWD/build/cli/vantrel"
work=$(mktemp -d)
cleanup() { pkill -P $$ 2>/dev/null || true; sleep 0.5; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/in"
docs=("$@")
for i in $(seq 0 $((count - 1))); do
  src="${docs[$((i % ${#docs[@]}))]}"
  cp "$src" "$work/in/$(printf '%03d' "$i")-$(basename "$src")"
done
inputs=("$work"/in/*)

# One run: a fresh server, WORKERS worker processes, 3 submitters; prints the seconds.
run_queue() {
  local workers="$1" dir="$work/q$1"
  mkdir -p "$dir"
  local port; port=$(free_port)
  nats-server -js -a 127.0.0.1 -p "$port" -sd "$dir/store" >"$dir/nats.log" 2>&1 &
  local server=$!
  for _ in $(seq 100); do grep -q "Server is ready" "$dir/nats.log" && break; sleep 0.1; done
  local pids=()
  for w in $(seq "$workers"); do
    "$V" worker --nats "nats://127.0.0.1:$port" --jobs 1 2>"$dir/worker$w.log" &
    pids+=($!)
  done
  for w in $(seq "$workers"); do
    for _ in $(seq 100); do grep -q "taking jobs" "$dir/worker$w.log" && break; sleep 0.1; done
  done
  # Warm: one job per engine first.
  "$V" submit -q --nats "nats://127.0.0.1:$port" -d "$dir/warm" "${docs[@]:0:$workers}" >/dev/null 2>&1 || true
  local start; start=$(now)
  local third=$(( (count + 2) / 3 )) subs=()
  for s in 0 1 2; do
    "$V" submit -q --nats "nats://127.0.0.1:$port" -d "$dir/out$s" "${inputs[@]:$((s * third)):$third}" \
      2>"$dir/submit$s.log" &
    subs+=($!)
  done
  wait "${subs[@]}" || true
  local took; took=$(since "$start")
  local made; made=$(find "$dir"/out* -name '*.pdf' | wc -l)
  local converted; converted=$(( $(cat "$dir"/worker*.log | grep -c ": converted, " || true) - workers ))
  kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null || true
  kill "$server"; wait "$server" 2>/dev/null || true
  echo "$took $made $converted"
}

read -r one one_made one_conv < <(run_queue 1)
read -r two two_made two_conv < <(run_queue 2)
start=$(now)
"$V" convert -q --jobs 2 -d "$work/convert" "${inputs[@]}" || true
batch=$(since "$start")
# What starting convert's two engines costs (with one document each), to take it out.
start=$(now)
"$V" convert -q --jobs 2 -d "$work/convert0" "${docs[@]:0:2}" || true
startup=$(since "$start")

echo "queue: $count jobs from 3 submitters (warm workers, one engine each)"
printf '  %-36s %8s s  %7.1f jobs/min  (%s PDFs, %s conversions)\n' "1 worker process" "$one" \
  "$(awk -v n="$count" -v s="$one" 'BEGIN { print 60 * n / s }')" "$one_made" "$one_conv"
printf '  %-36s %8s s  %7.1f jobs/min  (%s PDFs, %s conversions)\n' "2 worker processes" "$two" \
  "$(awk -v n="$count" -v s="$two" 'BEGIN { print 60 * n / s }')" "$two_made" "$two_conv"
printf '  %-36s %8s s  %7.1f docs/min  (engines started by the run)\n' "vantrel convert --jobs 2" "$batch" \
  "$(awk -v n="$count" -v s="$batch" 'BEGIN { print 60 * n / s }')"
awk -v q="$two" -v c="$batch" -v s="$startup" -v n="$count" \
  'BEGIN { printf "  queue cost per job (2 workers against convert --jobs 2 less its start, %.2f s): %+.1f ms\n", s, 1000 * (q - (c - s)) / (n - 2) }'

# The three-node cluster of deploy/nats, on loopback ports.
echo "three-node cluster (deploy/nats/node-*.conf on loopback ports)"
mkdir -p "$work/cluster"
ports=()
for n in 1 2 3; do ports+=("$(free_port)" "$(free_port)" "$(free_port)"); done
for n in 1 2 3; do
  c=$(( (n - 1) * 3 ))
  sed -e "s|0.0.0.0:4222|127.0.0.1:${ports[$c]}|; s|0.0.0.0:8222|127.0.0.1:${ports[$((c + 1))]}|" \
      -e "s|0.0.0.0:6222|127.0.0.1:${ports[$((c + 2))]}|; s|/data/jetstream|$work/cluster/store$n|" \
      -e "s|nats-0.nats:6222|127.0.0.1:${ports[2]}|; s|nats-1.nats:6222|127.0.0.1:${ports[5]}|" \
      -e "s|nats-2.nats:6222|127.0.0.1:${ports[8]}|" deploy/nats/node-$n.conf > "$work/cluster/n$n.conf"
  nats-server -c "$work/cluster/n$n.conf" >"$work/cluster/log$n" 2>&1 &
  eval "node$n=$!"
done
for _ in $(seq 150); do grep -q "new metadata leader" "$work/cluster/log1" && break; sleep 0.1; done
"$V" worker --nats "nats://127.0.0.1:${ports[0]}" --jobs 1 --replicas 3 2>"$work/cluster/worker.log" &
worker=$!
for _ in $(seq 100); do grep -q "taking jobs" "$work/cluster/worker.log" && break; sleep 0.1; done
"$V" submit -q --nats "nats://127.0.0.1:${ports[3]}" -d "$work/cluster/out" "${docs[@]:0:3}" --timeout 120 \
  && echo "  3 jobs submitted on node 2, converted by a worker on node 1: ok" || echo "  3 jobs: FAILED"
replicas=$(curl -s "http://127.0.0.1:${ports[1]}/jsz?streams=true&config=true" | python3 -c \
  'import json,sys; d=json.load(sys.stdin); print(" ".join("%s=%s" % (s["name"], s["config"]["num_replicas"]) for a in d.get("account_details", []) for s in a.get("stream_detail", [])))')
echo "  stream replicas: $replicas"
kill "$node3"; wait "$node3" 2>/dev/null || true
"$V" submit -q --nats "nats://127.0.0.1:${ports[3]}" --force -d "$work/cluster/out2" "${docs[@]:3:3}" --timeout 120 \
  && echo "  node 3 stopped; 3 more jobs converted: ok" || echo "  node 3 stopped; 3 more jobs: FAILED"
kill "$worker" "$node1" "$node2" 2>/dev/null || true
