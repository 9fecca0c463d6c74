#!/usr/bin/env bash
# What one `quillon-cli state` costs beyond starting the program: hyperfine
# runs it against agent-sim and, in the same run, quillon-cli with no
# arguments (process start and library load only; it prints its usage and
# exits 2). Prints both medians, their difference and their ratio, the
# processor time the client spends beyond the usage run (attach, one state
# exchange, the event delivery and detach; aim: under 20 ms), the peak
# resident memory of
# both runs from GNU time (aim: state within 1.5 times the usage run), and
# the instructions each executes, counted by valgrind (package valgrind):
# the one figure a shared machine's load does not move (aim: state within
# 1.5 times the usage run's instructions).
# Uses the optimised build (scripts/build-release.sh), which has no test
# seams: agent-sim listens on the agent port 29754, and the client accepts it
# only when it runs as root. The run has a network namespace of its own, so
# the port is its own whatever else listens on the host.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}
cli=$build/vpn/Api/apiDoc/examples/CLI/quillon-cli
sim=$build/tools/agent-sim/agent-sim
if [[ ! -x $cli || ! -x $sim ]]; then
  bash scripts/build-release.sh >/dev/null
fi
if [[ $(id -u) != 0 ]]; then
  echo "run as root: the client accepts only an agent running as root" >&2
  exit 2
fi
if ! command -v valgrind >/dev/null; then
  echo "needs valgrind (package valgrind) to count executed instructions" >&2
  exit 2
fi
if [[ -z ${CLI_STATE_OWN_NETWORK:-} ]]; then
  exec env CLI_STATE_OWN_NETWORK=1 unshare -n bash bench/cli_state.sh "$@"
fi
ip link set lo up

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

"$sim" --log /dev/null --state connected >"$work/agent-sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening' "$work/agent-sim.out" 2>/dev/null && break
  sleep 0.05
done

hyperfine --warmup 3 --runs "${RUNS:-30}" -N -i --export-json "$work/h.json" \
  -n state "$cli state" -n start "$cli" >&2

# Peak resident memory (KiB), the largest of five runs each.
peak() {
  local most=0 kib
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || true
    kib=$(tail -n 1 "$work/rss")
    ((kib > most)) && most=$kib
  done
  echo "$most"
}
state_rss=$(peak "$cli" state)
start_rss=$(peak "$cli")

# Executed instructions, three runs each ("min/median/max").
instructions() {
  local counts=() n
  for _ in 1 2 3; do
    # The usage run exits 2: only the count matters here.
    n=$( (valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null || true) |
      sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' | tr -d ,)
    counts+=("${n:-0}")
  done
  printf '%s\n' "${counts[@]}" | sort -n | paste -sd/
}
state_ins=$(instructions "$cli" state)
start_ins=$(instructions "$cli")

python3 - "$work/h.json" "$state_rss" "$start_rss" "$state_ins" "$start_ins" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
state, start = runs["state"]["median"] * 1000, runs["start"]["median"] * 1000
# The processor time the run itself spends (user and system, means over the
# runs): the wall time also holds the agent's own work and the machine's load.
state_cpu, start_cpu = ((runs[c]["user"] + runs[c]["system"]) * 1000 for c in ("state", "start"))
state_rss, start_rss = int(sys.argv[2]), int(sys.argv[3])
state_ins, start_ins = ([int(x) for x in a.split("/")] for a in sys.argv[4:6])
print(f"quillon-cli state     median {state:8.2f} ms, peak RSS {state_rss} KiB")
print(f"quillon-cli (no args) median {start:8.2f} ms, peak RSS {start_rss} KiB")
print(f"difference                   {state - start:8.2f} ms")
print(f"processor time, state        {state_cpu:8.2f} ms, no args {start_cpu:.2f} ms")
cpu_extra = state_cpu - start_cpu
print(f"processor time, difference   {cpu_extra:8.2f} ms (aim < 20 ms) {'met' if cpu_extra < 20 else 'missed'}")
print(f"ratio                        {state / start:8.2f}")
print(f"peak RSS ratio               {state_rss / start_rss:8.2f} (aim <= 1.5)")
print(f"instructions, state          {state_ins[1] / 1e6:8.1f} M (runs {state_ins[0] / 1e6:.1f}-{state_ins[2] / 1e6:.1f} M)")
print(f"instructions, no args        {start_ins[1] / 1e6:8.1f} M (runs {start_ins[0] / 1e6:.1f}-{start_ins[2] / 1e6:.1f} M)")
print(f"instructions, difference     {(state_ins[1] - start_ins[1]) / 1e6:8.1f} M")
ratio = state_ins[1] / start_ins[1]
print(f"instruction ratio            {ratio:8.2f} (aim <= 1.5) {'met' if ratio <= 1.5 else 'missed'}")
PY
