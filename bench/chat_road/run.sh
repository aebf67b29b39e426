#!/bin/sh
# The road of a long conversation in the application's own window (an Xvfb
# display and a session bus of its own, as the window's tests run) and then in
# Chromium through the test server. Arguments after the build folder go to
# both (repetitions, --no-million).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  NO_AT_BRIDGE=1 AT_SPI_BUS_ADDRESS=unix:path=/nonexistent GTK_USE_PORTAL=0 \
  python3 "$here/../../tests/shell/desktop/desktop_session.py" 150 -- dbus-run-session -- "$build/bin/bench_chat_road" "$@"
QUARNEL_TESTSERVER="$build/bin/quarnel-testserver" QUARNEL_CHROMIUM=/usr/bin/chromium-headless-shell \
  node "$here/chromium_road.mjs" "$@"
