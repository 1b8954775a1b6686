#!/usr/bin/env bash
# Soak of the agent loop: scripts/build release first, then bench/agent_loop/soak.sh [seconds].
# Starts the test rendezvous service as a process of its own (so that its growing records do not
# count), runs the loop with pauses cut to 1/100 against it, and stops the service by its pid.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
seconds=${1:-180}
url_file=$(mktemp)
"$build/tests/support/rendezvous/test-rendezvous" >"$url_file" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; rm -f "$url_file"' EXIT
for _ in $(seq 50); do [ -s "$url_file" ] && break; sleep 0.1; done
url=$(head -n1 "$url_file")
QUORVELLAN_STUN= "$build/bench/agent_loop/agent_loop_soak" "$url" "$seconds"
