#!/usr/bin/env bash
# The Windows build end to end, run from the host through its emulator: exact
# bytes in, exact bytes out, an empty standard error and exit status 0, for
# the reader's rules and for every kind of stream the program may be given.
# Usage: end_to_end_windows.sh RUNNER... PROGRAM
set -u
runner=("${@:1:$#-1}")
program=${!#}
work=$(mktemp -d)
trap 'exec 3>&- 4>&-; rm -rf "$work"' EXIT
failures=0

fail() {
  printf 'FAIL %s\n' "$*"
  failures=$((failures + 1))
}

# Checks the run just made: its output against $2, then its standard error
# and its exit status. $1 names the case.
expect() {
  printf %s "$2" >"$work/want"
  if ! cmp -s "$work/want" "$work/out"; then
    fail "$1: wrote $(od -An -c "$work/out" | tr -s ' \n' ' '), want $(printf %q "$2")"
  fi
  if [ -s "$work/err" ]; then
    fail "$1: wrote to standard error: $(head -c 500 "$work/err")"
  fi
  if [ "$status" -ne 0 ]; then
    fail "$1: exit status $status"
  fi
}

# Rarely, on a loaded machine with a new prefix, Wine has ended a run with
# status 1 before the program wrote anything, saying nothing. The program
# never exits so (its only exit is 0), so such a run is tried once more, and
# the retry is shown. $1 is the attempt that just ended.
wine_gave_up() {
  [ "$1" -eq 1 ] && [ "$status" -eq 1 ] && [ ! -s "$work/err" ] || return 1
  echo "note: Wine gave up on a run without a word; trying it once more"
}

# The program with the bytes of $1 on a pipe as its standard input.
piped() {
  for attempt in 1 2; do
    printf %s "$1" | "${runner[@]}" "$program" >"$work/out" 2>"$work/err"
    status=${PIPESTATUS[1]}
    wine_gave_up "$attempt" || break
  done
  expect "$(printf 'input %q' "$1")" "$2"
}

# The program reading a file that holds $1, then cat reading on from where
# the program left the file's offset: the bytes past the number come after
# the count.
from_file() {
  for attempt in 1 2; do
    printf %s "$1" >"$work/in"
    {
      "${runner[@]}" "$program"
      status=$?
      cat
    } <"$work/in" >"$work/out" 2>"$work/err"
    wine_gave_up "$attempt" || break
  done
  expect "$(printf 'file %q' "${1:0:40}")" "$2"
}

# The reader's rules: same bytes, same answers as on every other host.
piped '10' '11'
piped $' \t\n\v\f\r10' '11'
piped $'\n\n10\n' '11'
piped '+7' '8'
piped '+ 7' '8'
piped '010' '11'
piped '12abc' '13'
piped '12.9' '13'
piped '0' '0'
piped '-0' '0'
piped '25' '22'
piped '26' '26'
piped '18446744073709551626' '11'
piped '-1' '14488038920449089330'  # 2^64 - 1: the longest count there is
# Text mode is the program's own: a carriage return is dropped wherever it
# stands and Ctrl-Z ends the input. The C runtime's text mode would give these
# answers too; the rows read from a file below tell the two apart.
piped $'1\r0' '11'
piped $'\r\n10\r\n' '11'
piped $'1\r\r\n0' '1'
piped $'1\x1a0' '1'
piped $'\x1a10' '0'
# No number: the count for 0.
piped '' '0'
piped $'  \t\r\n ' '0'
piped '+' '0'
piped 'abc' '0'
# Inputs longer than one read.
piped "$(printf '%*s' 200000 '')10" '11'
piped "$(printf '%0*d' 100000 0)10 " '11'

# A file on the disk: its offset is left just past the number, so the rest
# reads on from the byte that ended it, carriage returns and all. A read in
# the C runtime's text mode would count the bytes to give back wrongly.
from_file '10 rest' '11 rest'
from_file $'10 \r\nrest' $'11 \r\nrest'
from_file $'\r\n10\r\nrest' $'11\nrest'  # a carriage return is dropped, so taken
from_file $'1\x1a0' $'1\x1a0'
from_file 'abc' '0abc'
from_file "$(printf '%*s' 70000 '')10xyz" '11xyz'  # past the first read

# Standard input missing or unreadable: no number.
"${runner[@]}" "$program" <&- >"$work/out" 2>"$work/err"
status=$?
expect 'standard input closed' '0'
"${runner[@]}" "$program" </dev/null >"$work/out" 2>"$work/err"
status=$?
expect 'standard input /dev/null' '0'
"${runner[@]}" "$program" </ >"$work/out" 2>"$work/err"
status=$?
expect 'standard input a directory' '0'

# Standard output unwritable: the answer is lost, silently, and the exit
# status is still 0.
: >"$work/out"
printf 10 | "${runner[@]}" "$program" >&- 2>"$work/err"
status=${PIPESTATUS[1]}
expect 'standard output closed' ''
printf 10 | "${runner[@]}" "$program" >/dev/full 2>"$work/err"
status=${PIPESTATUS[1]}
expect 'standard output /dev/full' ''
mkfifo "$work/widowed"
# shellcheck disable=SC2094 # one end opened for the other, then closed
exec 3<>"$work/widowed" 4>"$work/widowed" 3<&-  # a pipe nobody will ever read
printf 10 | "${runner[@]}" "$program" >&4 2>"$work/err"
status=${PIPESTATUS[1]}
expect 'standard output a pipe nobody reads' ''
exec 4>&-

# Both closed: under Wine the descriptors must not fall to Wine's own files.
: >"$work/out"
"${runner[@]}" "$program" <&- >&- 2>"$work/err"
status=$?
expect 'standard input and output closed' ''

# Standard error closed makes no difference.
printf 10 | "${runner[@]}" "$program" >"$work/out" 2>&-
status=${PIPESTATUS[1]}
: >"$work/err"
expect 'standard error closed' '11'

# A pipe that stays open is answered as soon as the number has ended: the
# program exits while the writer still holds the pipe.
mkfifo "$work/open"
"${runner[@]}" "$program" <"$work/open" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/open"
printf '10\n' >&3
for ((tenths = 0; tenths < 300; ++tenths)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail 'a pipe that stays open: no answer within 30 seconds'
fi
exec 3>&-
wait "$pid"
status=$?
expect 'a pipe that stays open' '11'

# Waits up to 30 seconds for the file $1 to hold the bytes $2.
wait_for() {
  for ((tenths = 0; tenths < 300; ++tenths)); do
    grep -qaF -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The program on a terminal, which Wine makes its console: the count comes as
# soon as Enter ends the line of $1, while the terminal stays open, and
# nothing but the count (no carriage return) stands between the console's
# echo of the line and the shell's next words. The keys are typed once the
# terminal is raw, so that they reach the console untranslated even if it
# has not taken the terminal yet.
console() {
  rm -f "$work/keys"
  mkfifo "$work/keys"
  printf -v command '%q ' "${runner[@]}" "$program"
  script -qfec "stty raw -echo; echo raw; $command 2>$(printf %q "$work/err"); echo \" exit \$?\"" \
    /dev/null <"$work/keys" >"$work/tty" 2>/dev/null &
  pid=$!
  exec 3>"$work/keys"
  wait_for "$work/tty" raw && printf %s "$1" >&3
  if ! wait_for "$work/tty" ' exit '; then
    fail "console $(printf %q "$1"): no answer within 30 seconds"
    kill "$pid"  # the terminal would stay open as long as the program waits
  fi
  exec 3>&-
  wait "$pid"
  # The console's own escape sequences out, then what follows the echo.
  sed -E $'s/\e\\[[?0-9;]*[a-zA-Z]//g' "$work/tty" | tr -d '\n' | sed -E 's/.*\r//' >"$work/last"
  printf '%s exit 0' "$2" >"$work/want"
  if ! cmp -s "$work/want" "$work/last"; then
    fail "console $(printf %q "$1"): the terminal showed $(od -An -c "$work/tty" | tr -s ' \n' ' ')"
  fi
  if [ -s "$work/err" ]; then
    fail "console $(printf %q "$1"): wrote to standard error: $(head -c 500 "$work/err")"
  fi
}
console $'10\r' '11'
console $'  1\x1a0\r' '1'

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo 'all cases passed'
