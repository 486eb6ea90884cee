#!/bin/sh
# Packs the finished checkpoint of a count (or a certificate packed before)
# into the certificate kept here: checked first, then written by the
# package's pack() (lattice_counter._certificate.pack): the header given
# " ends=plan" and a CRC of its own (of n and the rest of the line, as every
# other line's); each slice's line reduced to its plan and its count less an
# approximation made from n and the slice, in the order of the plan, whose
# cut points give the ends; the result lines kept whole; the whole
# compressed with xz, whose own CRC-64 then covers every line. The CRCs of
# the header and of the results cover n: a header relabelled to another n is
# refused as damaged. Checked again as packed.
#
#   results/pack.sh CHECKPOINT results/NAME.txt.xz
#
# LATTICE_COUNTER_WIDE names the command if it is not on PATH, for example
# "python3 -m lattice_counter" with PYTHONPATH=build/python; PYTHON the
# Python that packs (python3 by default), which must find the same package.
set -eu
command=${LATTICE_COUNTER_WIDE:-lattice_counter_wide}
python=${PYTHON:-python3}
if [ $# -ne 2 ]; then
  echo "usage: $0 CHECKPOINT OUT.xz" >&2
  exit 2
fi
$command --verify "$1" --sample 0 --no-progress
"$python" -c '
import sys
from lattice_counter._certificate import pack
pack(sys.argv[1], sys.argv[2])
' "$1" "$2"
$command --verify "$2" --sample 0 --no-progress
