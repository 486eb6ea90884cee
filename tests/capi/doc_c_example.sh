#!/bin/sh
# The C example of doc/library.md, as a reader copies it: its first ```c
# block compiled and run, and what it prints compared with the ```text block
# that follows it on the page, each way the page gives:
#   - against the build tree, by its pkg-config file (build/pkgconfig), as
#     strict C99 and as C++17;
#   - after `cmake --install` under a prefix of its own, which the loader
#     does not search: with pkg-config's flags and an rpath to its libdir,
#     and without the rpath, run with LD_LIBRARY_PATH; each program must
#     load the prefix's library, not the build tree's.
# Usage: doc_c_example.sh CC CXX CMAKE BUILD_DIR PAGE
set -eu
cc=$1 cxx=$2 cmake=$3 build=$4 page=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^```c$/ && !seen { inside = 1; seen = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$page" >"$work/example.c"
awk '/^```c$/ { after = 1 }
     after && /^```text$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$page" >"$work/want"
test -s "$work/example.c" || { echo "$page: no \`\`\`c block" >&2; exit 1; }
test -s "$work/want" || { echo "$page: no \`\`\`text block after the \`\`\`c one" >&2; exit 1; }

# Runs a program (with what comes before it, such as env and a variable)
# and compares what it prints with the page.
prints_the_page() {
  name=$1
  shift
  "$@" >"$work/got"
  if ! diff -u "$work/want" "$work/got"; then
    echo "$name: not what $page says it prints (- the page, + the program)" >&2
    exit 1
  fi
}

# The build tree's own pkg-config file.
build_flags=$(PKG_CONFIG_PATH="$build/pkgconfig" pkg-config --cflags --libs lattice_counter_c)
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/example_c" "$work/example.c" $build_flags
# shellcheck disable=SC2086
"$cxx" -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/example_cxx" \
  "$work/example.c" $build_flags
prints_the_page "C99 against the build tree" "$work/example_c"
prints_the_page "C++17 against the build tree" "$work/example_cxx"

# Installed under a prefix of its own: the shared library (runtime) and the
# header and pkg-config file (development).
prefix=$work/prefix
for component in runtime development; do
  "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name lattice_counter_c.pc)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir lattice_counter_c)
# shellcheck disable=SC2046 # the flags are meant to split into words
"$cc" -std=c99 -o "$work/app_rpath" "$work/example.c" \
  $(pkg-config --cflags --libs lattice_counter_c) -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
"$cc" -std=c99 -o "$work/app" "$work/example.c" $(pkg-config --cflags --libs lattice_counter_c)
prints_the_page "installed, with an rpath" "$work/app_rpath"
prints_the_page "installed, with LD_LIBRARY_PATH" env LD_LIBRARY_PATH="$libdir" "$work/app"
# Each loads the prefix's library (ldd's lines "name => path (address)").
loads_the_installed_library() {
  library=$(awk '$1 == "liblattice_counter.so.1" { print $3 }' "$work/ldd")
  if [ -z "$library" ] ||
    [ "$(realpath "$library")" != "$(realpath "$libdir/liblattice_counter.so.1")" ]; then
    cat "$work/ldd" >&2
    echo "installed, $1: does not load the library under $prefix" >&2
    exit 1
  fi
}
ldd "$work/app_rpath" >"$work/ldd"
loads_the_installed_library "with an rpath"
LD_LIBRARY_PATH=$libdir ldd "$work/app" >"$work/ldd"
loads_the_installed_library "with LD_LIBRARY_PATH"
echo "the example compiles as C99 and as C++17 against the build tree, and as C99 after an" \
  "install, and prints what the page says each way"
