// Start-up of the DOS program, a .COM file: DOS loads it at offset 100h of
// one segment, with CS, DS, ES and SS all holding that segment and SP at its
// top, and jumps to its first byte. The code is GCC's -m16 output: 32-bit
// instructions with operand- and address-size prefixes, which a 386 or later
// runs in real mode, so every address is a 32-bit offset that must stay
// below 64 KiB.
//
// The entry below, placed first by com.ld:
//   - clears the direction flag, as the compiler's code assumes;
//   - clears the upper half of ESP, which real mode leaves undefined, so that
//     addresses formed from the stack pointer stay inside the segment;
//   - zeroes .bss, which DOS leaves as whatever memory held;
//   - calls main and ends the program with exit code 0 (function 4Ch),
//     whatever main returned: the program's exit status is always 0.
asm(R"(
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    calll main
    movw $0x4c00, %ax
    int $0x21
)");
