#!/usr/bin/env bash
# A soak of the conversion service: COUNT mixed requests (the given documents, and among
# every ten one that is refused: not a document, a wrong field) from CLIENTS concurrent
# clients to `vantrel serve --jobs JOBS`. Prints the service's resident memory (its own
# process, not its engines') as the answers come, and the last against the one after the
# 200th: a service that keeps nothing of its requests stays within a few per cent.
#   scripts/soak-serve.sh [JOBS [CLIENTS [COUNT]]] [-- DOCUMENT...]
#   (defaults 4, 8, 2000, the .docx files of ../shared/corpus/docx)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/serve-lib.sh
jobs="${1:-4}"; clients="${2:-8}"; count="${3:-2000}"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shift; done
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then set -- ../shared/corpus/docx/*.docx; fi
[ -x build/cli/vantrel ] || bash scripts/build.sh release >/dev/null
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
docs=("$@")
printf 'not a document\n' > "$work/notes.docx"

start_service "$work/serve.log" --jobs "$jobs" --max-queue "$((clients * 2))"
url="http://127.0.0.1:$port/convert"

# Each client is one curl process sending its share one after the other on one connection.
client_args() {
  local c="$1" i first=1
  for ((i = c; i < count; i += clients)); do
    [ "$first" = 1 ] || printf '%s\n' --next
    first=0
    case $((i % 10)) in
      3) printf '%s\n' -s -o /dev/null -w '%{http_code}\n' -F "file=@$work/notes.docx" "$url" ;;
      7) printf '%s\n' -s -o /dev/null -w '%{http_code}\n' -F "file=@${docs[$((i % ${#docs[@]}))]}" -F "encrypt=77" "$url" ;;
      *) printf '%s\n' -s -o /dev/null -w '%{http_code}\n' -F "file=@${docs[$((i % ${#docs[@]}))]}" \
           -F "title=soak $i" -F "footer=~page NO~ of ~page COUNT~" "$url" ;;
    esac
  done
}
start_clients "$clients" "$work/codes"
answered() { grep -c '"path": "/convert"' "$work/serve.log" || true; }
resident() { awk '/VmRSS/ { print $2 }' "/proc/$server/status"; }
echo "soak: $count requests, $clients clients, $jobs engines (resident memory of vantrel serve)"
at200=""; next=100
while kill -0 "${senders[0]}" 2>/dev/null || [ "$(answered)" -lt "$count" ]; do
  n=$(answered)
  if [ "$n" -ge "$next" ]; then
    kib=$(resident)
    printf '  after %5d: %7d KiB\n' "$n" "$kib"
    [ -z "$at200" ] && [ "$n" -ge 200 ] && at200="$kib"
    next=$((next + 100))
  fi
  alive=0
  for s in "${senders[@]}"; do kill -0 "$s" 2>/dev/null && alive=1; done
  [ "$alive" = 1 ] || break
  sleep 0.5
done
wait "${senders[@]}" || true
last=$(resident)
cat "$work"/codes-* | sort | uniq -c | awk '{ printf "  status %s: %d\n", $2, $1 }'
printf '  at the end (%d answered): %d KiB; after the 200th: %d KiB; %.1f%%\n' "$(answered)" "$last" "${at200:-0}" \
  "$(awk -v a="$last" -v b="${at200:-1}" 'BEGIN { print 100 * (a - b) / b }')"
