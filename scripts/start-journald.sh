#!/usr/bin/env bash
# Tests read their records back from a real journal. Where no journald listens
# (a container without systemd as init), start one.
set -euo pipefail
if [ -S /run/systemd/journal/socket ] && journalctl -n 0 >/dev/null 2>&1 \
   && pgrep -x systemd-journal >/dev/null 2>&1; then
  exit 0
fi
mkdir -p /run/systemd/journal
/lib/systemd/systemd-journald >/dev/null 2>&1 &
for _ in $(seq 1 50); do
  [ -S /run/systemd/journal/socket ] && exit 0
  sleep 0.1
done
echo "systemd-journald did not start" >&2
exit 1
