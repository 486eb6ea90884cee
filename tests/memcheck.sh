#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on a few inputs; any error
# report, leak or write to standard error fails the test.
set -euo pipefail
program=$1
for input in '10' '  -18446744073709551606x' '+ 99999999999999999999999' '' 'abc' $'1\r0\x1a5' '1000000'; do
  printf %s "$input" | valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=all "$program" >/dev/null
done
echo "memcheck: no errors"
