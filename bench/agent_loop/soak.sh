#!/usr/bin/env bash
# Soak of the agent loop: scripts/build release first, then bench/agent_loop/soak.sh [seconds].
# Three processes, so that only the agent's own memory is measured: the test rendezvous service,
# the technician side and the agent loop (pauses cut to 1/100). The service and the technician are
# stopped by their pids at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
seconds=${1:-180}
url_file=$(mktemp)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$url_file"
}
trap cleanup EXIT
"$build/tests/support/rendezvous/test-rendezvous" >"$url_file" &
pids+=($!)
for _ in $(seq 50); do [ -s "$url_file" ] && break; sleep 0.1; done
url=$(head -n1 "$url_file")
"$build/bench/agent_loop/agent_loop_soak" technician "$url" &
pids+=($!)
QUORVELLAN_STUN= "$build/bench/agent_loop/agent_loop_soak" agent "$url" "$seconds"
