#!/usr/bin/env bash
# Builds the Release benchmarks (with and without the vector variants), prints
# the performance table and draws the plot of time against N. The table: whole
# processes timed on this machine, each pair run in turn (A B A B ...) so
# that a drift in the machine's speed hits both sides alike. For each side
# it prints the fastest and the median wall time; for the pair, the ratio of
# the fastest times (noise on a shared machine only ever adds time, and it
# weighs most on the shortest runs) and the median of the pairwise ratios.
#
# The plot (an SVG drawn by gnuplot, if installed) has the time of one count
# inside one process, from Google Benchmark, for each variant of the count and
# for the transcription, against N on log-log axes.
#
#   bench/compare.sh            seven pairs per row
#   RUNS=11 bench/compare.sh    more pairs
#   PAUSE=0 bench/compare.sh    no rest before each run
#   PLOT=out.svg bench/compare.sh   the plot elsewhere (default bench/performance.svg)
#   WINDOWS=0 bench/compare.sh  without the rows of the Windows build under Wine
#   WIDE_TOP=1 bench/compare.sh     also one run of the wide count at 10^30
#                                   (minutes)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
cmake --preset bench-portable >/dev/null
cmake --build --preset bench-portable >/dev/null
# The Windows build, run under Wine, where mingw-w64 and Wine are installed
# (WINDOWS=0 leaves its rows out).
windows=${WINDOWS:-1}
if [ "$windows" = 1 ] && command -v x86_64-w64-mingw32-g++-posix wine >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target lattice_counter >/dev/null
  windows_program=$root/out/windows/lattice_counter.exe
else
  windows=0
fi
program=$root/out/bench/lattice_counter
portable=$root/out/bench-portable/lattice_counter
transcribed=$root/out/bench/bench/transcribed_counter
wide=$root/out/bench/bench/wide_counter
true_program=$(type -P true)  # the coreutils program, not the shell's builtin
# The Python module, as built by the bench preset where pybind11 is installed,
# and the system's Python that it is built for.
python=/usr/bin/python3
module_dir=$root/out/bench/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$windows" = 1 ]; then
  # Wine in a prefix of its own, with its server kept running throughout, so
  # that each run of the Windows program costs what starting a Windows
  # process under Wine costs, and no more.
  export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  unset DISPLAY WAYLAND_DISPLAY
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wineserver -p
  trap 'wineserver -k; rm -rf "$work"' EXIT
fi

# Nanoseconds of wall time for one run of a command with standard input
# from the file named first, read off the shell's own clock (bash 5), so that
# no helper process is timed with it; `date` where that clock is missing. On
# a virtual machine a process that starts right after a long busy one can run
# markedly slower for a while (seen here: 0.1 s runs 30 to 80 % slower
# straight after a 1 s run), so each run waits a moment first.
pause=${PAUSE:-0.5}
nanoseconds() {
  local input=$1 start end
  shift
  sleep "$pause"
  if [ -n "${EPOCHREALTIME:-}" ]; then
    start=$EPOCHREALTIME
    "$@" <"$input" >/dev/null
    end=$EPOCHREALTIME
    echo $(((10#${end/[.,]/} - 10#${start/[.,]/}) * 1000))
  else
    start=$(date +%s%N)
    "$@" <"$input" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
seconds() { awk '{ printf "%.4f", $1 / 1e9 }'; }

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

echo 10 >"$work/10"
echo 1000000000000000000 >"$work/1e18"
echo 10000000000000000 >"$work/1e16"
echo 18446744065119617025 >"$work/top_square"  # (2^32 - 1)^2
echo -1 >"$work/minus_one"                     # 2^64 - 1
echo 18446744073709551615 >"$work/all_ones"    # 2^64 - 1, for the wide count
echo 100000000000000 >"$work/1e14"
echo 1000000000000000000000000 >"$work/1e24"
echo 1000000000000000000000000000 >"$work/1e27"
{
  head -c $((512 << 20)) /dev/zero | tr '\0' ' '
  echo 10
} >"$work/blanks"

printf 'Measured on %s, %s; %s pairs per row.\n\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
  "$(uname -sm)" "$runs"
echo '| comparison (A vs B) | A: fastest / median | B: fastest / median | A / B, fastest | A / B, median pair | target |'
echo '| --- | --- | --- | --- | --- | --- |'
pair 'N = 10^18: program vs word-for-word transcription' '<= 0.20' \
  "$work/1e18" "$work/1e18" -- "$program" -- "$transcribed"
pair 'N = (2^32 - 1)^2: program vs transcription' '<= 0.20' \
  "$work/top_square" "$work/top_square" -- "$program" -- "$transcribed"
pair 'N = 10^18: portable build (LATTICE_COUNTER_VECTOR=OFF) vs transcription' '<= 0.40' \
  "$work/1e18" "$work/1e18" -- "$portable" -- "$transcribed"
pair 'program: N = 2^64 - 1 vs N = (2^32 - 1)^2' '<= 1.05' \
  "$work/minus_one" "$work/top_square" -- "$program" -- "$program"
pair 'program: N = 10^18 vs N = 10^16' '10 +- 1.5' \
  "$work/1e18" "$work/1e16" -- "$program" -- "$program"
pair 'N = 10, whole process: program vs coreutils true' '<= 1.10' \
  "$work/10" "$work/10" -- "$program" -- "$true_program"
pair 'program vs wc -l: 512 MiB of blanks, then 10' '<= 1.2' \
  "$work/blanks" "$work/blanks" -- "$program" -- wc -l
pair 'N = 2^64 - 1: wide count vs the program' '<= 0.05' \
  "$work/all_ones" "$work/minus_one" -- "$wide" -- "$program"
pair 'N = 10^14: wide count vs the program' '< 1' \
  "$work/1e14" "$work/1e14" -- "$wide" -- "$program"
pair 'wide count: N = 10^27 vs N = 10^24' '<= 11' \
  "$work/1e27" "$work/1e24" -- "$wide" -- "$wide"
# The module against the row sum a Python user would write without it, each
# a whole interpreter's run (start-up included, the same on both sides).
if compgen -G "$module_dir/lattice_counter.*" >/dev/null; then
  pair 'N = 10^12, whole process: Python module vs pure-Python row sum' '<= 0.25' \
    "$work/10" "$work/10" -- \
    "$python" -c 'import sys; sys.path.insert(0, sys.argv[1])
import lattice_counter; lattice_counter.count(10**12)' "$module_dir" -- \
    "$python" -c 'from math import isqrt; n = 10**12
sum(isqrt(n - 1 - b * b) + 1 for b in range(isqrt(n - 1) + 1))'
else
  echo "| N = 10^12: Python module vs pure-Python row sum | no module: pybind11-dev missing | | | | |"
fi

if [ "$windows" = 1 ]; then
  # The same program for Windows (mingw-w64, under Wine) against the Linux
  # build; the row for N = 10 shows what starting a process under Wine costs.
  pair 'N = 10^18: Windows build under Wine vs Linux build' '<= 1.15' \
    "$work/1e18" "$work/1e18" -- wine "$windows_program" -- "$program"
  pair 'N = 2^64 - 1: Windows build under Wine vs Linux build' '<= 1.15' \
    "$work/minus_one" "$work/minus_one" -- wine "$windows_program" -- "$program"
  pair 'N = 10: Windows build under Wine vs Linux build (start-up alone)' '-' \
    "$work/10" "$work/10" -- wine "$windows_program" -- "$program"
fi
if [ -n "${WIDE_TOP:-}" ]; then
  echo 1000000000000000000000000000000 >"$work/1e30"
  printf '\nThe wide count at N = 10^30, one run: %s s (target <= 90 s).\n' \
    "$(nanoseconds "$work/1e30" "$wide" | seconds)"
fi

if [ -x /usr/bin/time ]; then
  peak=$(/usr/bin/time -f %M "$program" <"$work/blanks" 2>&1 >/dev/null)
  small=$(echo 10 | /usr/bin/time -f %M "$program" 2>&1 >/dev/null)
  printf '\nPeak memory: %s KiB reading the 512 MiB input, %s KiB reading "10".\n' "$peak" "$small"
fi

# One count inside one process, every variant at every power of ten; the
# table shows the largest bounds, the plot all of them.
"$root/out/bench/bench/count_bench" --benchmark_format=csv 2>/dev/null >"$work/counts.csv"
printf '\nInside one process (Google Benchmark), the count beside the transcription:\n\n'
awk -F, '$1 ~ /\/(1e16|1e18|\(2\^32-1\)\^2|2\^64-1|1e21|1e24|1e27)"$/ {
  gsub(/"/, "", $1); printf "    %-24s %10.2f %s\n", $1, $3, $5 }' "$work/counts.csv"

# The plot: seconds per count against N, one line for each variant.
plot=${PLOT:-$root/bench/performance.svg}
if command -v gnuplot >/dev/null; then
  awk -F, -v dir="$work" '
    $1 ~ /^"[a-z0-9]+\/1e[0-9]+"$/ {
      gsub(/"/, "", $1); split($1, part, "/")
      if (part[1] == "count") next  # the dispatched count: one of the others
      scale = ($5 == "ns") ? 1e-9 : ($5 == "us") ? 1e-6 : ($5 == "ms") ? 1e-3 : 1
      print substr(part[2], 3), $3 * scale >> (dir "/series-" part[1])
      seen[part[1]] = 1
    }
    END { for (name in seen) print name > (dir "/series") }' "$work/counts.csv"
  lines=""
  for name in $(sort "$work/series"); do
    lines+="${lines:+, }'$work/series-$name' using (10**\$1):2 with linespoints title '$name'"
  done
  gnuplot <<PLOT
set terminal svg size 760,480 dynamic font "sans,12"
set output '$plot'
set title "One count inside one process: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "N"
set ylabel "seconds"
set key top left
set grid
plot $lines
PLOT
  printf '\nPlot of time against N: %s\n' "${plot#"$root"/}"
fi
