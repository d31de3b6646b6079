#!/bin/sh
# Builds and runs the service round-trip benchmark:
#   bench/service/run.sh [BUILD_DIR] [CALLS]
# Figures from a sanitizer build are slower; configure a plain build for real ones:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && bench/service/run.sh build-bench
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
cmake --build "$build" --target service_roundtrip_bench >/dev/null
bin=$(find "$build" -name service_roundtrip_bench -type f -perm -u+x | head -n 1)
[ -n "$bin" ] || { echo "service_roundtrip_bench not built in $build" >&2; exit 1; }
exec "$bin" "$@"
