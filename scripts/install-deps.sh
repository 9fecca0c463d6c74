#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running need,
# or, given package names, only those. Safe to run again: it only calls
# apt-get when something is missing.
set -euo pipefail

packages=("$@")
(($#)) || packages=(
  build-essential g++ cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev lld-15
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev systemd
  libboost-dev libboost-regex-dev
  libssl-dev openssl
  libxml2-dev libicu-dev
  zlib1g-dev
  libcurl4-openssl-dev
  libglib2.0-dev dbus-daemon python3-dbusmock iproute2
  libnss3-dev libnspr4-dev libnss3-tools
  gettext
  dnsmasq-base
  tinyproxy
  hyperfine time util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
