#!/usr/bin/env bash
# Checks that the program needs the C library alone at run time: no C++
# runtime, no support library of the compiler's, so that it starts as cheaply,
# and in as small an address space, as any filter.
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != libc.so.6 ]; then
  printf 'needed at run time: %s\n' "${needed//$'\n'/, }"
  exit 1
fi
