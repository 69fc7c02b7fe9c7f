#!/bin/sh
# Installs, on a fresh Debian machine, every package the build and the whole
# suite use, when it is missing: the compilers and build tools, GoogleTest and
# Google Benchmark, clang-format (the format check is a test of its own),
# ffmpeg and ffprobe (the transport-stream end-to-end test), toml++ and CLI11,
# and clang with its runtime libraries for the libFuzzer targets.
set -e
packages="cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libtomlplusplus-dev libcli11-dev ffmpeg"
need=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        need="$need $p"
done
if [ -n "$need" ]; then
    echo "installing:$need"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need
fi
