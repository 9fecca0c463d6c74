#!/usr/bin/env bash
# Preference load against libxml2 alone (bench/preference_load_bench.cpp) on
# 50 profiles and both preference files. The optimised build reads them only
# from the install root and the user's home, so this script writes them to a
# temporary directory and mounts it there in a private mount namespace (root
# needed): nothing outside the namespace changes.
# Uses the optimised build (scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}
bench=$(realpath "$build/bench/preference_load_bench")
if [[ $(id -u) != 0 ]]; then
  echo "run as root: the files are mounted in a private mount namespace" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-files "$work/root" "$work/home"
home=$(getent passwd "$(id -un)" | cut -d: -f6)
unshare -m bash -c '
  set -euo pipefail
  mount --make-rprivate /
  mount -t tmpfs none /opt
  mkdir -p /opt/tavik/quillon
  mount --bind "$1/root" /opt/tavik/quillon
  mount --bind "$1/home" "$2"
  shift 2
  exec "$@"' _ "$work" "$home" "$bench" "$@"
