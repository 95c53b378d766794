#!/usr/bin/env bash
# Installs everything Vestrel needs to build and test, on Debian 12. Safe to run again.
# Usage: bash scripts/install-deps.sh [--demo]
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# --demo: only what scripts/demo.sh needs to build and run the programs.
if [ "${1:-}" = "--demo" ]; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends cmake ninja-build g++ libncurses-dev nlohmann-json3-dev libssl-dev >/dev/null
    exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    cmake ninja-build g++ make pkg-config git \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libncurses-dev ncurses-term nlohmann-json3-dev libssl-dev \
    clang llvm libclang-rt-14-dev \
    binutils-mingw-w64-i686 g++-mingw-w64-i686 g++-mingw-w64-i686-win32 \
    binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-win32 \
    wine wine32 wine64 xvfb xauth x11-utils imagemagick file procps \
    clang-format clang-tidy python3 tmux \
    dpkg-dev lintian mandoc \
    qemu-system-x86 busybox-static udev kmod cpio bc dbus modemmanager strace >/dev/null
# The USB lab (tests/usb, label usb) boots Debian's kernel package under qemu; it fetches the
# package itself with apt-get download and keeps it in the build directory.
