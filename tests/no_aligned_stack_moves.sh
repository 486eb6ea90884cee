#!/usr/bin/env bash
# no_aligned_stack_moves.sh OBJDUMP PROGRAM...: fails if a program's code
# moves a 32-byte register to or from the stack with an instruction that
# needs the address aligned to 32 bytes. Windows aligns the stack to 16 only,
# so such a move faults whenever the slot lands off a 32-byte boundary. Each
# program must hold 32-byte vector code at all, or the check would prove
# nothing.
set -euo pipefail
objdump=$1
shift
failed=0
for program in "$@"; do
  code=$("$objdump" -d --no-show-raw-insn "$program")
  if ! grep -q '%ymm' <<<"$code"; then
    echo "$program: no 32-byte vector code in it"
    failed=1
  fi
  # Aligned moves (vmovdqa, vmovaps, vmovapd, the non-temporal vmovnt*) of a
  # ymm register with an address based on the stack or frame pointer.
  aligned=$(grep -E '\svmov(dqa(32|64)?|ap[sd]|nt(dq|ps|pd))\s' <<<"$code" |
    grep '%ymm' | grep -E '\(%[re](sp|bp)[,)]' || true)
  if [ -n "$aligned" ]; then
    echo "$program: aligned 32-byte moves on the stack:"
    echo "$aligned"
    failed=1
  fi
done
exit "$failed"
