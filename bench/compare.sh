#!/usr/bin/env bash
# Builds the Release benchmarks and prints the performance table: whole
# processes timed on this machine, each pair run in turn (A B A B ...) so
# that a drift in the machine's speed hits both sides alike. For each side
# it prints the fastest and the median wall time; for the pair, the ratio of
# the fastest times (noise on a shared machine only ever adds time, and it
# weighs most on the shortest runs) and the median of the pairwise ratios.
#
#   bench/compare.sh            seven pairs per row
#   RUNS=11 bench/compare.sh    more pairs
#   PAUSE=0 bench/compare.sh    no rest before each run
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
program=$root/out/bench/lattice_counter
transcribed=$root/out/bench/bench/transcribed_counter

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Nanoseconds of wall time for one run of a command with standard input
# from the file named first. On a virtual machine a process that starts right
# after a long busy one can run markedly slower for a while (seen here: 0.1 s
# runs 30 to 80 % slower straight after a 1 s run), so each run waits a
# moment first.
pause=${PAUSE:-0.5}
nanoseconds() {
  local input=$1 start end
  shift
  sleep "$pause"
  start=$(date +%s%N)
  "$@" <"$input" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
seconds() { awk '{ printf "%.3f", $1 / 1e9 }'; }

# pair LABEL TARGET INPUT_A INPUT_B -- COMMAND_A -- COMMAND_B
pair() {
  local label=$1 target=$2 input_a=$3 input_b=$4
  shift 5
  local -a command_a=() command_b=()
  while [ "$1" != -- ]; do command_a+=("$1"); shift; done
  shift
  command_b=("$@")
  local a b ratios="" as="" bs=""
  "${command_a[@]}" <"$input_a" >/dev/null  # warm-up: caches and page cache
  "${command_b[@]}" <"$input_b" >/dev/null
  for _ in $(seq "$runs"); do
    a=$(nanoseconds "$input_a" "${command_a[@]}")
    b=$(nanoseconds "$input_b" "${command_b[@]}")
    as+="$a"$'\n' bs+="$b"$'\n'
    ratios+=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  local a_min b_min
  a_min=$(printf %s "$as" | minimum)
  b_min=$(printf %s "$bs" | minimum)
  printf '| %s | %s / %s s | %s / %s s | %s | %s | %s |\n' "$label" \
    "$(echo "$a_min" | seconds)" "$(printf %s "$as" | median | seconds)" \
    "$(echo "$b_min" | seconds)" "$(printf %s "$bs" | median | seconds)" \
    "$(awk -v a="$a_min" -v b="$b_min" 'BEGIN { printf "%.3f", a / b }')" \
    "$(printf %s "$ratios" | median)" "$target"
}

echo 1000000000000000000 >"$work/1e18"
echo 10000000000000000 >"$work/1e16"
echo 18446744065119617025 >"$work/top_square"  # (2^32 - 1)^2
echo -1 >"$work/minus_one"                     # 2^64 - 1
{
  head -c $((512 << 20)) /dev/zero | tr '\0' ' '
  echo 10
} >"$work/blanks"

printf 'Measured on %s, %s; %s pairs per row.\n\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
  "$(uname -sm)" "$runs"
echo '| comparison (A vs B) | A: fastest / median | B: fastest / median | A / B, fastest | A / B, median pair | target |'
echo '| --- | --- | --- | --- | --- | --- |'
pair 'N = 10^18: program vs word-for-word transcription' '<= 0.60' \
  "$work/1e18" "$work/1e18" -- "$program" -- "$transcribed"
pair 'program: N = 2^64 - 1 vs N = (2^32 - 1)^2' '<= 1.05' \
  "$work/minus_one" "$work/top_square" -- "$program" -- "$program"
pair 'program: N = 10^18 vs N = 10^16' '10 +- 1.5' \
  "$work/1e18" "$work/1e16" -- "$program" -- "$program"
pair 'program vs wc -l: 512 MiB of blanks, then 10' '<= 3' \
  "$work/blanks" "$work/blanks" -- "$program" -- wc -l

if [ -x /usr/bin/time ]; then
  peak=$(/usr/bin/time -f %M "$program" <"$work/blanks" 2>&1 >/dev/null)
  small=$(echo 10 | /usr/bin/time -f %M "$program" 2>&1 >/dev/null)
  printf '\nPeak memory: %s KiB reading the 512 MiB input, %s KiB reading "10".\n' "$peak" "$small"
fi

printf '\nInside one process (Google Benchmark), the same count beside the transcription:\n\n'
"$root/out/bench/bench/count_bench" --benchmark_filter='/1e1[68]$' 2>/dev/null | grep -E '^(count|transcribed)/'
