#!/usr/bin/env bash
# The DOS program end to end under DOSBox: each case's bytes in a file, read
# through DOS's own redirection, the exact bytes it wrote checked here, and
# its exit code 0 checked by the batch file that runs the whole table in one
# start of DOSBox.
# Usage: end_to_end_dos.sh DOSBOX PROGRAM [large]
#   large: the bounds from 10^16 up to 2^64 - 1 alone, which take minutes
#   under emulation, in place of the table.
set -u
dosbox=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive=$work/c
mkdir "$drive"
cp "$program" "$drive/LATTICE.COM"

ids=()
names=()
wants=()
batch=$'@ECHO OFF\r\n'

# A run of the program: $1 names it, $2 is the DOS command line, and $4, if
# given, the bytes that the line must leave in OUT$3.TXT. The host leaves a file RC$3.TXT, which the batch file deletes once the
# program has ended with errorlevel 0. (A line of the form
# IF ERRORLEVEL 1 ECHO x > FILE would not do: the shell opens the redirection
# of a line before it runs any of it, so FILE would always appear.)
run() {
  : >"$drive/RC$3.TXT"
  batch+="$2"$'\r\n'"IF NOT ERRORLEVEL 1 DEL RC$3.TXT"$'\r\n'
  ids+=("$3")
  names+=("$1")
  if [ $# -ge 4 ]; then
    wants+=("$4")
  else
    wants+=(unchecked)
  fi
}

# The program reads the bytes of $1 from a file and must write $2.
add() {
  local id
  id=$(printf '%03d' "${#ids[@]}")
  printf %s "$1" >"$drive/IN$id.TXT"
  run "$(printf 'input %q' "${1:0:40}")" "LATTICE < IN$id.TXT > OUT$id.TXT" "$id" "$2"
}

if [ "${3:-}" = large ]; then
  # As every other build counts them.
  add '10000000000000000' '7853981733966973'      # 10^16
  add '1000000000000000000' '785398164397441188'  # 10^18
  add '-1' '14488038920449089330'                 # 2^64 - 1
else
  # The reader's rules: the same bytes give the same answers as on every
  # other host.
  add '10' '11'
  add $' \t\n\v\f\r10' '11'
  add $'\n\n10\n' '11'
  add '+7' '8'
  add '+ 7' '8'
  add $'- \t 0' '0'
  add '010' '11'
  add '00000000000000000000000000000012' '13'
  add '12abc' '13'
  add '12.9' '13'
  add '10 20' '11'
  add '0' '0'
  add '-0' '0'
  add '18446744073709551626' '11'   # 2^64 + 10: the low 64 bits
  add '-18446744073709551606' '11'  # minus (2^64 - 10): 10 modulo 2^64
  # A carriage return is dropped wherever it stands; Ctrl-Z ends the input.
  add $'1\r0' '11'
  add $'\r\n10\r\n' '11'
  add $'1\r\r\n0' '1'
  add $'1\x1a0' '1'
  add $'\x1a10' '0'
  # No number: the count for 0.
  add '' '0'
  add $'  \t\r\n ' '0'
  add '+' '0'
  add '-' '0'
  add '+-1' '0'
  add 'abc' '0'
  # Longer than one read of the program's buffer.
  add "$(printf '%*s' 50000 '')10" '11'
  add "$(printf '%0*d' 40000 0)10 " '11'
  # Counts against the sum over the rows b of floor(sqrt(N - 1 - b^2)) + 1,
  # worked out independently of the program.
  add '25' '22'
  add '26' '26'
  add '999' '815'
  add '1000000' '786380'
  add '1000000000' '785429715'
  add '999999999989' '785399162387'
  add '1000000000000' '785399162393'
  add '1099511627776' '863555461032'  # 2^40
  # A device as standard input, which reads as empty, and as standard
  # output, which takes the answer (its exit code alone is checked).
  run 'standard input NUL' 'LATTICE < NUL > OUTNUL.TXT' NUL '0'
  run 'standard output NUL' 'LATTICE < IN000.TXT > NUL' NULOUT
fi
batch+=$'ECHO done > DONE.TXT\r\n'
printf %s "$batch" >"$drive/RUN.BAT"

cat >"$work/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[cpu]
core=dynamic
cycles=fixed 1000000
[autoexec]
mount c "$drive"
c:
CALL RUN.BAT
exit
CONF

# Headless: no window, no sound, and DOSBox's own files in the work folder.
# The fixed cycle count runs the emulated processor as fast as the host can
# (measured here three times as fast as cycles=max).
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 1200 "$dosbox" -conf "$work/dosbox.conf" -exit >"$work/dosbox.log" 2>&1

failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  failures=$((failures + 1))
}
if [ ! -e "$drive/DONE.TXT" ]; then
  fail "the batch file did not finish; DOSBox said: $(tail -c 2000 "$work/dosbox.log")"
fi
for i in "${!ids[@]}"; do
  [ "${wants[$i]}" = unchecked ] && continue
  printf %s "${wants[$i]}" >"$work/want"
  if ! cmp -s "$work/want" "$drive/OUT${ids[$i]}.TXT"; then
    fail "${names[$i]}: wrote $(od -An -c "$drive/OUT${ids[$i]}.TXT" 2>&1 | tr -s ' \n' ' '), want ${wants[$i]}"
  fi
done
for i in "${!ids[@]}"; do
  [ -e "$drive/RC${ids[$i]}.TXT" ] && fail "${names[$i]}: errorlevel not 0"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all ${#ids[@]} runs passed"
