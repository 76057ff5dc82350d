#!/usr/bin/env bash
# Configures and builds every C++ target into build/ (ORIGIN selects the
# service origin the desktop shell opens).
set -euo pipefail
cd "$(dirname "$0")/.."
ORIGIN="${QV_SERVICE_ORIGIN:-http://127.0.0.1:8080}"
BUILD_TYPE="${QV_BUILD_TYPE:-RelWithDebInfo}"
# Let ccache reuse objects across clones of the tree (CI builds a fresh
# clone in another folder on the same machine).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
  -DQV_WERROR="$WERROR" -DQV_SERVICE_ORIGIN="$ORIGIN" >/dev/null
cmake --build build -j "$(nproc)"
