#!/usr/bin/env bash
# The conversion service against LibreOffice's own command line, side by side in one run,
# on the same documents: `vantrel serve` (warm engines, N requests at a time over loopback
# HTTP) and `soffice --convert-to pdf` (one call for all documents), then `vantrel convert
# --jobs N` (engines started by the run). Prints wall times.
#   scripts/benchmark-serve.sh [JOBS] [DOCUMENT...]   (default 2, the .docx files of ../shared/corpus/docx)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${1:-2}"
shift || true
if [ "$#" -eq 0 ]; then set -- ../shared/corpus/docx/*.docx; fi
[ -x build/cli/vantrel ] || bash scripts/build.sh release >/dev/null
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

build/cli/vantrel serve --listen 127.0.0.1:0 --jobs "$jobs" 2>"$work/serve.log" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/serve.log"; exit 1; }
# Warm: one document each engine first (an engine starts on its first document).
(for _ in $(seq "$jobs"); do curl -s -o /dev/null -F "file=@$1" "http://127.0.0.1:$port/convert" & done; wait)
start=$(now)
printf '%s\n' "$@" | xargs -P "$jobs" -I{} curl -s -o /dev/null -w '%{http_code}\n' -F 'file=@{}' \
  "http://127.0.0.1:$port/convert" > "$work/codes"
served=$(since "$start")
ok=$(grep -c '^200$' "$work/codes" || true)

profile=$(mktemp -d)
start=$(now)
soffice -env:UserInstallation="file://$profile" --headless --convert-to pdf --outdir "$work/lo" "$@" >/dev/null 2>&1 || true
engine=$(since "$start")
rm -rf "$profile"

start=$(now)
build/cli/vantrel convert -q --jobs "$jobs" -d "$work/convert" "$@" || true
batch=$(since "$start")

echo "documents: $#   engines: $jobs"
echo "vantrel serve (warm, $jobs at a time):  $served s  ($ok of $# converted)"
echo "soffice --convert-to pdf (one call):  $engine s"
echo "vantrel convert --jobs $jobs (cold):      $batch s"
