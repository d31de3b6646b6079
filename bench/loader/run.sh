#!/bin/bash
# The customization loader's time and memory on examples/FilterCustomize.plist, on that
# file with its rows listed up to the limit of records, and on a file at every limit of
# the tables' budget, in a release build (build-bench/):
#   bench/loader/run.sh [LOADS]
set -euo pipefail
cd "$(dirname "$0")/../.."
loads=${1:-20}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOBRENTA_TESTS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target loader_bench >/dev/null
bin=$(find build-bench -name loader_bench -type f -perm -u+x | head -n 1)
work=$(mktemp -d /tmp/obrenta-loader-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin" --edge "$work/edge.plist"
"$bin" --grown examples/FilterCustomize.plist "$work/grown.plist"
"$bin" examples/FilterCustomize.plist "$loads"
"$bin" "$work/grown.plist" "$loads"
"$bin" "$work/edge.plist" "$loads"
