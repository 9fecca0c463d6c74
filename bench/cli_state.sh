#!/usr/bin/env bash
# What one `quillon-cli state` costs beyond starting the program: hyperfine
# runs it against agent-sim and, in the same run, quillon-cli with no
# arguments (process start and library load only). Prints both medians and
# their difference: attach, one state exchange, the event delivery and
# detach. Aim: under 40 ms (two polls of the front end's 20 ms loop).
# Every attach generates the client's 2048-bit RSA key for the key exchange
# with the agent; the same run times that generation alone (openssl genpkey
# against openssl version) and prints the difference without it.
# Uses the optimised build (scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}
cli=$build/vpn/Api/apiDoc/examples/CLI/quillon-cli
sim=$build/tools/agent-sim/agent-sim
if [[ ! -x $cli || ! -x $sim ]]; then
  bash scripts/build-release.sh >/dev/null
fi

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
export QUILLON_TEST_AGENT_PORT=$port
export QUILLON_TEST_AGENT_UID=$(id -u)
export QUILLON_TEST_HOME=$work/home
export QUILLON_TEST_INSTALL_ROOT=$work/root
mkdir -p "$QUILLON_TEST_HOME" "$QUILLON_TEST_INSTALL_ROOT"

"$sim" --log /dev/null --state connected >"$work/agent-sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening' "$work/agent-sim.out" 2>/dev/null && break
  sleep 0.05
done

# quillon-cli without arguments prints its usage and exits 2.
hyperfine --warmup 3 --runs "${RUNS:-30}" -N -i --export-json "$work/h.json" \
  -n state "$cli state" -n start "$cli" \
  -n keygen "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out /dev/null" \
  -n openssl "openssl version" >&2

python3 - "$work/h.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
state, start = results["state"], results["start"]
keygen = results["keygen"] - results["openssl"]
print(f"quillon-cli state     median {state:8.2f} ms")
print(f"quillon-cli (no args) median {start:8.2f} ms")
print(f"difference                   {state - start:8.2f} ms (aim < 40 ms)")
print(f"RSA-2048 key generation      {keygen:8.2f} ms")
print(f"difference without it        {state - start - keygen:8.2f} ms")
PY
