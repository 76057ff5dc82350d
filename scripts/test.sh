#!/usr/bin/env bash
# Installs, builds and runs every test: C++ through CTest (the desktop shell's
# window tests under Xvfb), then the client's browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
(cd build && ctest --output-on-failure -j 2) || status=1

if compgen -G "tests/client/*.test.mjs" >/dev/null; then
  node --test --test-concurrency=2 tests/client/ || status=1
fi

# End-to-end: the real client in Chromium against the real service.
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  node --test --test-concurrency=1 tests/e2e/ || status=1
fi
exit $status
