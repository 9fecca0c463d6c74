#!/usr/bin/env bash
# What one `quillon-cli connect` costs beyond its network exchange and one
# agent round: hyperfine runs `connect 127.0.0.1:<port> alice secret Eng`
# against gateway-sim (the aggregate-auth exchange: init, then the answers)
# and agent-sim (disconnected before each run by `quillon-cli disconnect`,
# which is not timed; connected at once on the start parameters) and, in the
# same run, the floor: curl making the same two HTTPS POSTs (the client's own
# bodies and headers, taken from a first connect; the same TLS floor and
# suites, the same trust anchor). Prints the medians and the ratio of connect
# to curl alone, and beside them the old floor (curl plus `quillon-cli state`,
# one agent round) with its aim: connect at most 1.2 x that floor + 40 ms
# (the prompt and the connected state each wait for one 20 ms poll of the
# front end). Then the figures a shared machine's load does not move: the
# instructions each executes, counted by valgrind (package valgrind; aim:
# connect within 1.5 times curl's), and the peak resident memory of each
# from GNU time (aim: connect within 1.5 times curl's).
# Uses the optimised build (scripts/build-release.sh), which has no test
# seams: the client reads its local policy from /opt/tavik/quillon and its
# trust anchors from the user's home, so both are mounted from a temporary
# directory in a private mount namespace (root needed; nothing outside the
# namespace changes). The namespace has its own network too, so agent-sim's
# agent port 29754 is its own whatever else listens on the host.
# It also reports how many of the functions of quillon-cli that a connect runs
# are missing from the order the optimised build links them in
# (vpn/Api/apiDoc/examples/CLI/quillon-cli.order): a stale list shows there.
# With ORDER_OUT=<file> it writes a fresh list: the functions that the usage
# run, `state` and `connect` execute, in order of first use, as callgrind
# (package valgrind) sees them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}
cli=$(realpath -m "$build/vpn/Api/apiDoc/examples/CLI/quillon-cli")
sim=$(realpath -m "$build/tools/agent-sim/agent-sim")
gw=$(realpath -m "$build/tools/gateway-sim/gateway-sim")
if [[ ! -x $cli || ! -x $sim || ! -x $gw ]]; then
  bash scripts/build-release.sh >/dev/null
fi
if [[ $(id -u) != 0 ]]; then
  echo "run as root: the client accepts only an agent running as root, and its files are mounted in a private mount namespace" >&2
  exit 2
fi
if ! command -v valgrind >/dev/null; then
  echo "needs valgrind (package valgrind) to count executed instructions" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/home/.tavik/certificates/ca"
echo '<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>' \
  >"$work/root/GlimmerwayLocalPolicy.xml"
# A test CA made for this run, and the gateway's certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench-ca -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
cp "$work/ca.pem" "$work/home/.tavik/certificates/ca/ca.pem"
cat >"$work/gateway.json" <<'JSON'
{"tls": {"cert": "server.pem", "key": "server.key"},
 "auth": {"user": "alice", "password": "secret", "groups": ["Eng", "Sales"]},
 "paths": {"/": {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}}}
JSON
cat >"$work/agent.json" <<'JSON'
{"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
 "startParameters": {"states": ["connecting", "connected"]},
 "disconnect": {"states": ["disconnecting", "disconnected"]}}
JSON

home=$(getent passwd "$(id -un)" | cut -d: -f6)
order=$PWD/vpn/Api/apiDoc/examples/CLI/quillon-cli.order
order_out=
[[ -n ${ORDER_OUT:-} ]] && order_out=$(realpath -m "$ORDER_OUT")
unshare -m -n bash -s "$work" "$home" "$cli" "$sim" "$gw" "${RUNS:-20}" "$order" "$order_out" <<'INNER'
set -euo pipefail
work=$1 home=$2 cli=$3 sim=$4 gw=$5 runs=$6 order=$7 order_out=$8
mount --make-rprivate /
ip link set lo up
mount -t tmpfs none /opt
mkdir -p /opt/tavik/quillon
mount --bind "$work/root" /opt/tavik/quillon
mount --bind "$work/home" "$home"

pids=
trap 'for p in $pids; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT
"$gw" --scenario "$work/gateway.json" --log "$work/requests.jsonl" >"$work/gateway-sim.out" 2>&1 &
pids="$pids $!"
"$sim" --log /dev/null --scenario "$work/agent.json" >"$work/agent-sim.out" 2>&1 &
pids="$pids $!"
for _ in $(seq 1 200); do
  grep -q listening "$work/agent-sim.out" 2>/dev/null && grep -q listening "$work/gateway-sim.out" 2>/dev/null && break
  sleep 0.05
done
gateway=$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/gateway-sim.out" | head -1)

# A first connect shows the run works, and gives the floor the client's own
# two requests.
if ! "$cli" connect "$gateway" alice secret Eng >"$work/first.out"; then
  cat "$work/first.out" >&2
  echo "the first connect failed" >&2
  exit 1
fi
python3 - "$work" "$gateway" <<'PY'
import json, shlex, sys
work, gateway = sys.argv[1], sys.argv[2]
requests = [json.loads(line) for line in open(f"{work}/requests.jsonl")]
posts = [r for r in requests if r.get("method") == "POST"][:2]
assert len(posts) == 2, "the first connect made fewer than two POSTs"
words = ["curl", "-s", "-o", "/dev/null", "--fail", "--cacert", f"{work}/ca.pem", "--tlsv1.2",
         "--ciphers", "ECDHE+AESGCM:ECDHE+CHACHA20"]
for i, post in enumerate(posts):
    if i:
        words.append("--next")
        words += ["-s", "-o", "/dev/null", "--fail", "--cacert", f"{work}/ca.pem", "--tlsv1.2",
                  "--ciphers", "ECDHE+AESGCM:ECDHE+CHACHA20"]
    body = f"{work}/body{i}"
    open(body, "w").write(post["body"])
    for name, value in ((h["name"], h["value"]) for h in post["headers"]):
        if name.lower() not in ("host", "content-length", "accept"):
            words += ["-H", f"{name}: {value}"]
    words += ["--data-binary", f"@{body}", f"https://{gateway}{post['path']}"]
open(f"{work}/floor.sh", "w").write(" ".join(shlex.quote(w) for w in words) + "\n")
# The same words for running curl without a shell.
open(f"{work}/floor.args", "w").write("".join(w + "\0" for w in words))
PY
bash "$work/floor.sh"

hyperfine --warmup 2 --runs "$runs" -N -i --export-json "$work/h.json" \
  -p "$cli disconnect" -n connect "$cli connect $gateway alice secret Eng" \
  -p true -n curl "bash $work/floor.sh" \
  -p true -n state "$cli state" >&2
# bash itself is part of the curl command above: measured alone and taken off.
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/bash.json" -n bash "bash -c true" >&2

# Executed instructions and peak resident memory (KiB), three runs each, as
# "min/median/max"; every connect starts disconnected.
mapfile -d '' curl_words <"$work/floor.args"
count() {
  local out=$1 counts=() rss=() n
  shift
  for _ in 1 2 3; do
    "$cli" disconnect >/dev/null 2>&1 || true
    # Only the count matters here, not the exit status.
    n=$( (valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null || true) |
      sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' | tr -d ,)
    counts+=("${n:-0}")
    "$cli" disconnect >/dev/null 2>&1 || true
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || true
    rss+=("$(tail -n 1 "$work/rss")")
  done
  printf '%s\n' "${counts[@]}" | sort -n | paste -sd/ >"$work/$out.ins"
  printf '%s\n' "${rss[@]}" | sort -n | paste -sd/ >"$work/$out.rss"
}
count connect "$cli" connect "$gateway" alice secret Eng
count curl "${curl_words[@]}"

# The functions of quillon-cli each run executes, in order of first use
# (mangled, as the linker knows them; callgrind marks recursion levels with a
# quote).
"$cli" disconnect >/dev/null 2>&1 || true
for run in usage state connect; do
  case $run in
    usage) words=("$cli") ;;
    state) words=("$cli" state) ;;
    connect) words=("$cli" connect "$gateway" alice secret Eng) ;;
  esac
  valgrind --tool=callgrind --demangle=no --compress-strings=no --callgrind-out-file="$work/$run.cg" \
    "${words[@]}" >/dev/null 2>&1 || true
done
python3 - "$cli" "$work" "$order" "$order_out" <<'PY'
import os, sys
program, work, order, order_out = sys.argv[1:]
def functions(run):
    names, seen, obj = [], set(), None
    for line in open(f"{work}/{run}.cg", errors="replace"):
        if line.startswith("ob="):
            obj = line[3:].strip()
        elif line.startswith("fn=") and obj == program:
            name = line[3:].strip().split("'")[0]
            if name[:1] not in ("0", "(") and name not in seen:
                seen.add(name)
                names.append(name)
    return names
listed = set(open(order).read().split()) if os.path.exists(order) else set()
ran = functions("connect")
missing = [n for n in ran if n not in listed]
open(f"{work}/order.cov", "w").write(f"{len(missing)} {len(ran)}\n")
if order_out:
    names, seen = [], set()
    for run in ("usage", "state", "connect"):
        for n in functions(run):
            if n not in seen:
                seen.add(n)
                names.append(n)
    open(order_out, "w").write("".join(n + "\n" for n in names))
PY
INNER

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
r = {x["command"]: x["median"] * 1000 for x in json.load(open(f"{work}/h.json"))["results"]}
shell = json.load(open(f"{work}/bash.json"))["results"][0]["median"] * 1000
connect, curl, state = r["connect"], r["curl"] - shell, r["state"]
floor = curl + state
print(f"quillon-cli connect   median {connect:8.2f} ms")
print(f"curl, the two POSTs   median {curl:8.2f} ms")
print(f"ratio connect / curl         {connect / curl:8.2f}")
print(f"quillon-cli state     median {state:8.2f} ms")
print(f"floor (curl + state)         {floor:8.2f} ms")
print(f"ratio connect / floor        {connect / floor:8.2f}")
print(f"aim: connect <= 1.2 x floor + 40 ms = {1.2 * floor + 40:.2f} ms: {'met' if connect <= 1.2 * floor + 40 else 'missed'}")
def runs(name, kind):
    return [int(x) for x in open(f"{work}/{name}.{kind}").read().split("/")]
for kind, unit, scale, what in (("ins", "M", 1e6, "instructions"), ("rss", "KiB", 1, "peak RSS")):
    c, f = runs("connect", kind), runs("curl", kind)
    for name, v in (("connect", c), ("curl", f)):
        print(f"{what + ', ' + name:29s}{v[1] / scale:9.1f} {unit} (runs {v[0] / scale:.1f}-{v[2] / scale:.1f})")
    ratio = c[1] / f[1]
    print(f"{what + ' ratio connect / curl':29s}{ratio:9.2f} (aim <= 1.5) {'met' if ratio <= 1.5 else 'missed'}")
missing, ran = (int(x) for x in open(f"{work}/order.cov").read().split())
print(f"functions connect runs that quillon-cli.order lacks: {missing} of {ran}"
      f"{' (stale: write a fresh list with ORDER_OUT)' if missing * 20 > ran else ''}")
PY
