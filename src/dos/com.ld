/* The DOS program as a .COM file: a flat image of code and data that DOS
   loads at offset 100h of one 64 KiB segment (the 256 bytes below hold the
   program segment prefix). .bss follows the image, zeroed by the start-up
   code; the stack grows down from the top of the segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room kept for the stack above .bss; the program needs well under 1 KiB. */
stack_size = 0x2000;

SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Static constructors would never run: there is no code to call them. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "the DOS program cannot run static constructors")
ASSERT(__bss_end + stack_size <= 0x10000, "the DOS program does not fit in its 64 KiB segment")
