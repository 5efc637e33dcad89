#!/usr/bin/env bash
# The conversion service against LibreOffice's own command line, side by side in one run,
# on the same documents. Prints:
#  - throughput: COUNT documents (the given ones, repeated) sent by CLIENTS concurrent
#    clients to `vantrel serve` with JOBS warm engines, against one `soffice --convert-to
#    pdf` call converting the same files, and `vantrel convert --jobs JOBS` (cold engines);
#  - latency: one document to the warm service against the engine's own warm PDF export
#    of it (tests/engine_benchmark --paced), the two taking turns, and a cold
#    `soffice --convert-to` of it (soffice on a profile that has started once before);
#  - with SOAK=N in the environment: N conversions through the service, its resident
#    memory (with its engines') after each 50.
#   scripts/benchmark-serve.sh [JOBS [CLIENTS [COUNT]]] [-- DOCUMENT...]
#   (defaults 2, 4, 40, the .docx files of ../shared/corpus/docx)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/serve-lib.sh
jobs="${1:-2}"; clients="${2:-4}"; count="${3:-40}"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shift; done
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then set -- ../shared/corpus/docx/*.docx; fi
[ -x build/cli/vantrel ] && [ -x build/tests/engine_benchmark ] || bash scripts/build.sh release >/dev/null
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
per_minute() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", 60 * n / s }'; }

# COUNT documents under distinct names (soffice writes one PDF per name).
mkdir -p "$work/in"
docs=("$@")
for i in $(seq 0 $((count - 1))); do
  src="${docs[$((i % ${#docs[@]}))]}"
  cp "$src" "$work/in/$(printf '%03d' "$i")-$(basename "$src")"
done
inputs=("$work"/in/*)

start_service "$work/serve.log" --jobs "$jobs" --max-queue "$((clients * 2))"
url="http://127.0.0.1:$port/convert"
# Warm: one document each engine first (an engine starts on its first document).
(for _ in $(seq "$jobs"); do curl -s -o /dev/null -F "file=@${docs[0]}" "$url" & done; wait)

# Each client is one curl process sending its share of the documents one after the other
# on one connection (a process per request would spend the machine on curl's own start).
client_args() {
  local c="$1" i first=1
  for ((i = c; i < count; i += clients)); do
    [ "$first" = 1 ] || printf '%s\n' --next
    first=0
    printf '%s\n' -s -o /dev/null -w '%{http_code}\n' -F "file=@${inputs[$i]}" "$url"
  done
}
start=$(now)
start_clients "$clients" "$work/codes"
wait "${senders[@]}"
served=$(since "$start")
cat "$work"/codes-* > "$work/codes"
ok=$(grep -c '^200$' "$work/codes" || true)

# soffice runs on a profile that has started once before (as a user's would): a brand-new
# profile costs it a restart and a round of self-tests at its first start, seconds that
# would be counted against it. A profile that only ever ran headless is never told the
# office's version, and the office runs its graphics self-tests at every start (seconds
# on a small machine): soffice is timed that way, and again on a profile told the version
# (the best it does; vantrel's engines are told).
profile="$work/profile"
soffice -env:UserInstallation="file://$profile" --headless --convert-to pdf --outdir "$work/warm-up" "${docs[0]}" \
  >/dev/null 2>&1 || true
start=$(now)
soffice -env:UserInstallation="file://$profile" --headless --convert-to pdf --outdir "$work/lo" "${inputs[@]}" \
  >/dev/null 2>&1 || true
engine=$(since "$start")
lo_ok=$(find "$work/lo" -name '*.pdf' 2>/dev/null | wc -l)
told="$work/profile-told"
cp -r "$profile" "$told"
version=$(soffice --version | sed -n 's/^LibreOffice \([0-9]*\.[0-9]*\).*/\1/p')
sed -i "s|</oor:items>|<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>$version</value></prop></item></oor:items>|" \
  "$told/user/registrymodifications.xcu"
start=$(now)
soffice -env:UserInstallation="file://$told" --headless --convert-to pdf --outdir "$work/lo-told" "${inputs[@]}" \
  >/dev/null 2>&1 || true
engine_told=$(since "$start")
lo_told_ok=$(find "$work/lo-told" -name '*.pdf' 2>/dev/null | wc -l)

start=$(now)
build/cli/vantrel convert -q --jobs "$jobs" -d "$work/convert" "${inputs[@]}" || true
batch=$(since "$start")

echo "throughput: $count documents, $clients clients, $jobs engines"
printf '  %-40s %8s s  %6s docs/min  (%s converted)\n' "vantrel serve (warm)" "$served" "$(per_minute "$count" "$served")" "$ok"
printf '  %-40s %8s s  %6s docs/min  (%s converted)\n' "soffice --convert-to pdf (one call)" "$engine" \
  "$(per_minute "$count" "$engine")" "$lo_ok"
printf '  %-40s %8s s  %6s docs/min\n' "vantrel convert --jobs $jobs (cold)" "$batch" "$(per_minute "$count" "$batch")"
printf '  %-40s %8s s  %6s docs/min  (%s converted)\n' "soffice, its profile told the version" "$engine_told" \
  "$(per_minute "$count" "$engine_told")" "$lo_told_ok"
awk -v a="$engine" -v t="$engine_told" -v b="$served" \
  'BEGIN { printf "  serve / soffice documents per minute: %.2fx (%.2fx against soffice told the version)\n", a / b, t / b }'

# Latency of one document: the warm service and the engine's own warm export of it
# (tests/engine_benchmark --paced, one engine kept warm the same way) take turns, one
# document each, so that both see the machine as it is at the time (its speed moves by a
# third between minutes here); the figures are the medians of 21 turns.
one="${docs[0]}"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "latency: $(basename "$one")"
coproc ENGINE { build/tests/engine_benchmark --paced "$one"; }
engine_pid=$ENGINE_PID
: > "$work/serve-times"; : > "$work/engine-times"
for _ in $(seq 21); do
  curl -s -o /dev/null -w '%{time_total}\n' -F "file=@$one" "$url" >> "$work/serve-times"
  echo >&"${ENGINE[1]}"
  read -r seconds <&"${ENGINE[0]}"
  echo "$seconds" >> "$work/engine-times"
done
exec {ENGINE[1]}>&-
wait "$engine_pid" || true
warm=$(median < "$work/serve-times")
engine_warm=$(median < "$work/engine-times")
paste "$work/serve-times" "$work/engine-times" | awk '{ print $1 / $2 }' | median > "$work/turns"
start=$(now)
soffice -env:UserInstallation="file://$told" --headless --convert-to pdf --outdir "$work/cold" "$one" >/dev/null 2>&1 || true
cold=$(since "$start")
printf '  %-40s %8.3f s\n' "vantrel serve (warm)" "$warm"
printf '  %-40s %8.3f s\n' "engine's own warm PDF export" "$engine_warm"
printf '  %-40s %8.3f s\n' "soffice --convert-to pdf (cold, told)" "$cold"
awk -v s="$warm" -v e="$engine_warm" -v c="$cold" -v t="$(cat "$work/turns")" \
  'BEGIN { printf "  serve / warm export: %.2fx (median of the turns: %.2fx)   serve / cold soffice: %.2fx\n", s / e, t, s / c }'

if [ -n "${SOAK:-}" ]; then
  echo "soak: $SOAK conversions through the service (resident memory of vantrel serve; of its engines)"
  for i in $(seq 1 "$SOAK"); do
    curl -s -o /dev/null -F "file=@${inputs[$((i % count))]}" "$url"
    if [ $((i % 50)) -eq 0 ]; then
      ours=$(awk '/VmRSS/ { print $2 }' "/proc/$server/status")
      engines=$(pgrep -f 'soffice.bin.*vantrel' | xargs -r -I{} awk '/VmRSS/ { print $2 }' /proc/{}/status | paste -sd+ | bc)
      printf '  after %4d: serve %6d KiB   engines %8s KiB\n' "$i" "$ours" "${engines:-0}"
    fi
  done
fi
