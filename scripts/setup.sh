#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev sqlite3 libsodium-dev libpugixml-dev libexpat1-dev
          g++-multilib valgrind time python3 git)
if [[ "${VANTRY_WINDOWS_LEG:-0}" == 1 ]]; then
  packages+=(g++-mingw-w64-i686 wine wine32:i386 locales)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  if [[ "${VANTRY_WINDOWS_LEG:-0}" == 1 ]] && ! dpkg --print-foreign-architectures | grep -q i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
