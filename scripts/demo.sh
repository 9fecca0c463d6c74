#!/usr/bin/env bash
# The client at work on one machine: installs what is needed (Debian 12, as
# root), builds, starts the agent stand-in with a connected tunnel on a free
# loopback port, and runs quillon-cli's state, stats and disconnect against
# it, showing what each prints and its exit status. The stand-in is stopped
# however the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPN_SANITIZE=OFF -DVPN_TESTS=OFF -DVPN_TEST_SEAMS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quillon-cli agent-sim

cli=$build/vpn/Api/apiDoc/examples/CLI/quillon-cli
sim=$build/tools/agent-sim/agent-sim
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The stand-in runs as this user: the client is told to accept that user as
# the agent, and to keep its files in the scratch directory.
export QUILLON_TEST_AGENT_PORT=$port
export QUILLON_TEST_AGENT_UID=$(id -u)
export QUILLON_TEST_HOME=$work/home
export QUILLON_TEST_INSTALL_ROOT=$work/root
mkdir -p "$QUILLON_TEST_HOME" "$QUILLON_TEST_INSTALL_ROOT"

"$sim" --log "$work/received.jsonl" --scenario tools/agent-sim/scenarios/connected-stats.json >"$work/agent-sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening' "$work/agent-sim.out" 2>/dev/null && break
  sleep 0.05
done
echo "agent-sim (connected tunnel with its statistics) on 127.0.0.1:$port"

for request in state stats disconnect; do
  echo
  echo "\$ quillon-cli $request"
  set +e
  "$cli" "$request"
  status=$?
  set -e
  echo "(exit status $status)"
done

echo
echo "agent-sim received: $(grep -c '"name":"CMD_DISCONNECT"' "$work/received.jsonl" || true) disconnect command(s)"
