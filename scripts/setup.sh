#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev curl
  libboost-dev libboost-system-dev libboost-iostreams-dev
  libpython3.11-dev python3.11 rapidjson-dev libopentracing-dev
  libssl-dev libexpat1-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  gsoap libgsoap-dev python3-zeep openssl chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
