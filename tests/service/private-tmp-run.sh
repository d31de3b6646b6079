#!/bin/sh
# Runs a test program with a /tmp (and a /run/user) of its own, in a private mount
# namespace, so that it can take the service's default socket place in /tmp without
# meeting anybody else's. OBRENTA_TEST_PRIVATE_TMP=1 tells the program it is there;
# where no such namespace can be made, it runs without one and its tests skip
# themselves.
if unshare -m true 2>/dev/null; then
  exec unshare -m --propagation private sh -c '
    mount -t tmpfs -o mode=1777 obrenta-test-tmp /tmp &&
    { [ ! -d /run/user ] || mount -t tmpfs -o mode=0755 obrenta-test-run-user /run/user; } &&
    OBRENTA_TEST_PRIVATE_TMP=1 exec "$@"' private-tmp-run "$@"
fi
exec "$@"
