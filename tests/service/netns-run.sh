#!/bin/sh
# Runs a test program inside a private network namespace with loopback only, set up
# for limited broadcast and unprivileged ICMP echo. OBRENTA_TEST_NETNS=1 tells the
# program it is there; where no namespace can be made, it runs without one and its
# tests that send packets skip themselves.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c '
    ip link set lo up &&
    ip route add broadcast 255.255.255.255 dev lo &&
    sysctl -q -w net.ipv4.ping_group_range="0 2147483647" &&
    OBRENTA_TEST_NETNS=1 exec "$@"' netns-run "$@"
fi
exec "$@"
