#!/usr/bin/env bash
# Sets up, builds, starts the reference service on loopback with its embedded
# storage, and opens the desktop program pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QV_SERVICE_ORIGIN=http://127.0.0.1:8080 bash scripts/build.sh

server_pid=""
if [ -x build/server/quorvane-server ]; then
  build/server/quorvane-server --listen 127.0.0.1:8080 &
  server_pid=$!
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.1
  done
fi
build/client/native/quorvane
