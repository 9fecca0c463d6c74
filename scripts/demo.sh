#!/usr/bin/env bash
# The client at work on one machine: installs what the demo needs (Debian 12,
# as root), builds the client and the two stand-ins, starts the gateway
# stand-in (HTTPS, with a test CA made here and trusted through the client's
# CA directory) and the agent stand-in (disconnected, bringing the tunnel up
# on the start parameters) on free loopback ports, and runs quillon-cli's
# showGroups, connect, state, stats and disconnect against them, showing what
# each prints and its exit status. The stand-ins are stopped however the
# script ends. JOBS sets the parallel compile jobs (default: every core),
# BUILD_DIR the build directory (default build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/demo}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build"
log=$(cd "$build" && pwd)/demo-build.log
: >"$log"

# One line per stage; what the stage itself prints goes to the log and is
# shown only when the stage fails.
stage() {
  local name=$1
  shift
  local from start
  from=$(($(wc -l <"$log") + 1))
  start=$SECONDS
  printf '%s ... ' "$name"
  if "$@" >>"$log" 2>&1; then
    echo "done ($((SECONDS - start)) s)"
  else
    echo "failed; its output (all of it in $log):"
    tail -n "+$from" "$log" | tail -n 100
    exit 1
  fi
}

# What building and running the client and the stand-ins take, nothing of
# the test tool chain.
stage "Installing the build packages (Debian 12)" bash scripts/install-deps.sh \
  build-essential cmake ninja-build pkg-config python3 openssl libssl-dev libxml2-dev zlib1g-dev \
  libcurl4-openssl-dev libboost-dev libboost-regex-dev libsystemd-dev libglib2.0-dev libnss3-dev libnspr4-dev
stage "Configuring $build" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPN_SANITIZE=OFF \
  -DVPN_TESTS=OFF -DVPN_TEST_SEAMS=ON
stage "Building quillon-cli, agent-sim and gateway-sim ($jobs jobs; the first build takes a while)" \
  cmake --build "$build" -j "$jobs" --target quillon-cli agent-sim gateway-sim

cli=$build/vpn/Api/apiDoc/examples/CLI/quillon-cli
sim=$build/tools/agent-sim/agent-sim
gw=$build/tools/gateway-sim/gateway-sim
work=$(mktemp -d)
sim_pid=
gw_pid=
cleanup() {
  for pid in $sim_pid $gw_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
mkdir -p "$QUILLON_TEST_HOME/.tavik/certificates/ca" "$QUILLON_TEST_INSTALL_ROOT"
# No downloader here: the local policy has the client start the tunnel itself.
echo '<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>' \
  >"$QUILLON_TEST_INSTALL_ROOT/GlimmerwayLocalPolicy.xml"

# A test CA made for this run, and the gateway's certificate for 127.0.0.1.
# (A function run as a stage's condition does not stop at a failing step by
# itself: the steps are chained.)
make_certificates() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=demo-ca -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/server.key" -out "$work/server.csr" &&
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/server.ext" &&
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
      -extfile "$work/server.ext" -out "$work/server.pem" &&
    cp "$work/ca.pem" "$QUILLON_TEST_HOME/.tavik/certificates/ca/ca.pem"
}
stage "Making a test CA and the gateway's certificate" make_certificates
cat >"$work/gateway.json" <<'JSON'
{"tls": {"cert": "server.pem", "key": "server.key"},
 "auth": {"user": "alice", "password": "secret", "groups": ["Eng", "Sales"]},
 "paths": {"/": {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}}}
JSON

"$gw" --scenario "$work/gateway.json" --log "$work/requests.jsonl" >"$work/gateway-sim.out" 2>&1 &
gw_pid=$!
"$sim" --log "$work/received.jsonl" --scenario tools/agent-sim/scenarios/disconnected-connects.json >"$work/agent-sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening' "$work/agent-sim.out" 2>/dev/null && grep -q 'listening' "$work/gateway-sim.out" 2>/dev/null && break
  sleep 0.05
done
gateway=$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/gateway-sim.out" | head -1)
if [ -z "$gateway" ] || ! grep -q 'listening' "$work/agent-sim.out"; then
  echo "The stand-ins did not start:"
  cat "$work/gateway-sim.out" "$work/agent-sim.out"
  exit 1
fi
echo "gateway-sim (groups Eng and Sales, user alice) on $gateway"
echo "agent-sim (disconnected; the tunnel comes up on the start parameters) on 127.0.0.1:$port"

run() {
  echo
  echo "\$ quillon-cli $*"
  set +e
  "$cli" "$@"
  status=$?
  set -e
  echo "(exit status $status)"
}
run showGroups "$gateway"
run connect "$gateway" alice secret Eng
run state
run stats
run disconnect

echo
echo "gateway-sim answered $(grep -c . "$work/requests.jsonl" || true) request(s)"
echo "agent-sim received: $(grep -c '"name":"CMD_DISCONNECT"' "$work/received.jsonl" || true) disconnect command(s)"
