#!/usr/bin/env bash
# The state document's cost at N devices: today's tree-built answer against
# stateDocument after a change and with nothing changed. Sends nothing; it
# runs in a network namespace of its own (only loopback, as root), so the
# computer block is that of a machine without connections.
#
#   bench/state/cost.sh [DEVICES] [ROUNDS]
set -euo pipefail
exec "$(dirname "$0")/../cxx.sh" bench/state/state.cpp "${1:-5000}" "${2:-41}"
