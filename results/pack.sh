#!/bin/sh
# Packs the finished checkpoint of a count into the certificate kept here:
# checked first, then each line's CRC left out and the whole compressed with
# xz, whose own CRC-64 then covers every line (the verifier takes such lines
# in compressed files only); checked again as packed.
#
#   results/pack.sh CHECKPOINT results/NAME.txt.xz
#
# LATTICE_COUNTER_WIDE names the command if it is not on PATH, for example
# "python3 -m lattice_counter" with PYTHONPATH=build/python.
set -eu
command=${LATTICE_COUNTER_WIDE:-lattice_counter_wide}
if [ $# -ne 2 ]; then
  echo "usage: $0 CHECKPOINT OUT.xz" >&2
  exit 2
fi
$command --verify "$1" --sample 0 --no-progress
{
  head -n 1 "$1"
  tail -n +2 "$1" | sed 's/ [0-9a-f]\{8\}$//'
} | xz -9e -T1 >"$2.part"
mv "$2.part" "$2"
$command --verify "$2" --sample 0 --no-progress
