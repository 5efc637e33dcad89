# Pieces the service's measuring scripts share (sourced, not run).

# Starts build/cli/vantrel serve on a free loopback port with the given options, its
# standard error in LOG; sets server (its process) and port, or says why and exits.
start_service() {
  local log="$1"; shift
  build/cli/vantrel serve --listen 127.0.0.1:0 "$@" 2>"$log" &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log"; exit 1; }
}

# Runs one curl process per client, each sending its share of the requests one after the
# other on one connection; client_args C prints client C's curl arguments, one a line.
# Each client's status codes go to PREFIX-C; sets senders (the processes).
start_clients() {
  local clients="$1" prefix="$2" c
  senders=()
  for ((c = 0; c < clients; c++)); do
    mapfile -t args < <(client_args "$c")
    curl "${args[@]}" > "$prefix-$c" &
    senders+=("$!")
  done
}
