#!/bin/bash
# Runs a command inside a private network namespace that has only loopback, up, with
# the limited broadcast address routed to it:  run_in_netns.sh COMMAND [ARGS...]
# Every packet the command sends stays inside; the namespace ends with it.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    [ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net -- bash "$0" --inside "$@"
    fi
    # Without root a user namespace maps us to root inside the new namespace.
    exec unshare --user --map-root-user --net -- bash "$0" --inside "$@"
fi
shift

ip link set lo up
ip route add broadcast 255.255.255.255 dev lo
exec "$@"
