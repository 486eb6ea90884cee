#!/bin/sh
# Packs the finished checkpoint of a count into the certificate kept here:
# checked first, then the header given a CRC of its own (of n and the rest
# of the line, as every other line's), each slice's line its CRC left out,
# the result lines kept whole, and the whole compressed with xz, whose own
# CRC-64 then covers every line (the verifier takes slices without CRCs in
# compressed files with such a header only); checked again as packed. The
# CRCs of the header and of the results cover n: a header relabelled to
# another n is refused as damaged.
#
#   results/pack.sh CHECKPOINT results/NAME.txt.xz
#
# LATTICE_COUNTER_WIDE names the command if it is not on PATH, for example
# "python3 -m lattice_counter" with PYTHONPATH=build/python; PYTHON the
# Python that packs (python3 by default).
set -eu
command=${LATTICE_COUNTER_WIDE:-lattice_counter_wide}
python=${PYTHON:-python3}
if [ $# -ne 2 ]; then
  echo "usage: $0 CHECKPOINT OUT.xz" >&2
  exit 2
fi
$command --verify "$1" --sample 0 --no-progress
"$python" -c '
import re, sys, zlib
with open(sys.argv[1], "rb") as lines:
    header = lines.readline().decode("ascii").rstrip("\n")
    n = re.search(r" n=([0-9]+)", header).group(1)
    out = sys.stdout.buffer
    crc = format(zlib.crc32(f"{n} {header}".encode("ascii")), "08x")
    out.write(f"{header} {crc}\n".encode("ascii"))
    for line in lines:
        if not line.startswith(b"result "):
            line = line.rstrip(b"\n").rsplit(b" ", 1)[0] + b"\n"
        out.write(line)
' "$1" | xz -9e -T1 >"$2.part"
mv "$2.part" "$2"
$command --verify "$2" --sample 0 --no-progress
