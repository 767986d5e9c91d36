#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential g++ cmake ninja-build pkg-config mold \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libfftw3-dev libeigen3-dev libsoxr-dev libsamplerate0-dev \
    iproute2 locales \
    qtbase5-dev qtdeclarative5-dev qml-module-qtquick2 qml-module-qtquick-window2 \
    libflac-dev libogg-dev flac sox ffmpeg curl python3 \
    xvfb xauth imagemagick x11-utils libxcb1-dev \
    clang libclang-rt-dev libomp-dev \
    libasound2-dev pipewire pipewire-bin wireplumber dbus dbus-bin
