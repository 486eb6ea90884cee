#!/bin/sh
# The C interface and GP's functions as installed under a prefix, by
# `cmake --install` or the Debian packages: the CMake consumer's C program
# (tests/consumer, already built in CONSUMER_DIR) and the same program built
# from pkg-config's flags, both run and both on the prefix's library; the
# installed library's exports; and GP reading the installed
# lattice_counter.gp, whose module must be the prefix's and load the
# prefix's library. Run from the top of the tree, with pkg-config finding
# the prefix's files.
# Usage: tests/c_interface.sh CONSUMER_DIR PREFIX
set -eu
dir=$1 prefix=$2

test "$(pkg-config --variable=prefix lattice_counter_c)" = "$prefix"
pkg-config --atleast-version=1.2 lattice_counter_c
libdir=$(pkg-config --variable=libdir lattice_counter_c)
library=$libdir/liblattice_counter.so.1
# Each program, and the module, loads the library under the prefix and no
# other copy (the build tree's, say).
loads_prefix_library() {
  loaded=$(ldd "$1" | awk '$1 == "liblattice_counter.so.1" { print $3 }')
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "$library")" ]; then
    ldd "$1" >&2
    echo "$1 does not load $library" >&2
    exit 1
  fi
}

"$dir/known_counts_c"
loads_prefix_library "$dir/known_counts_c"
# shellcheck disable=SC2046 # the flags are meant to split into words
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$dir/known_counts_c_pc" \
  tests/consumer/known_counts_c.c $(pkg-config --cflags --libs lattice_counter_c) \
  -Wl,-rpath,"$libdir"
"$dir/known_counts_c_pc"
loads_prefix_library "$dir/known_counts_c_pc"
tests/capi/exported_symbols.sh nm "$library" "$prefix/include/lattice/lattice_counter.h" \
  packaging/liblattice-counter/symbols

# GP, without a gprc of the user's (-f), from the installed file.
gp_file=$prefix/share/lattice_counter/lattice_counter.gp
module=$libdir/lattice_counter/lattice_counter_gp.so
grep -q "\"$module\"" "$gp_file"
loads_prefix_library "$module"
got=$(printf 'read("%s");\nprint(latticequarter(10^12), " ", latticedisc(10), " ", latticehyperbola(10), " ", type(latticequarter(2)))\n' \
  "$gp_file" | gp -q -f 2>&1)
if [ "$got" != "785399162393 37 27 t_INT" ]; then
  printf 'GP, from %s:\n%s\n' "$gp_file" "$got" >&2
  exit 1
fi
echo "the C interface and GP's functions under $prefix: all passed"
