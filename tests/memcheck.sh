#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on a few inputs; any error
# report, leak or write to standard error fails the test. With --quiet,
# valgrind itself writes nothing there unless it has something to report.
set -euo pipefail
program=$1
for input in '10' '  -18446744073709551606x' '+ 99999999999999999999999' '' 'abc' $'1\r0\x1a5' '1000000'; do
  errors=$(printf %s "$input" | valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=all "$program" 2>&1 >/dev/null)
  if [ -n "$errors" ]; then
    printf 'memcheck: input %q wrote to standard error:\n%s\n' "$input" "$errors"
    exit 1
  fi
done
echo "memcheck: no errors"
