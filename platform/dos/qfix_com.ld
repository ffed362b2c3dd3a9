/* A flat .COM image: DOS loads it at offset 100h of one 64 KiB segment. The
   start-up code comes first, the uninitialised storage and the stack last,
   so that they take no room in the file. The string space runs from the top
   of the stack to the end of the segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;
SEGMENT_END = 0xFFF0;

SECTIONS
{
  . = 0x100;
  .text : {
    *(.startup)
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : {
    *(.data .data.*)
  }
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
    /* The stack, not zeroed. */
    . += STACK_SIZE;
    __stack_top = .;
  }
  __string_space_start = .;
  __string_space_end = SEGMENT_END;
  ASSERT(__stack_top < SEGMENT_END, "image and stack exceed the segment")

  /DISCARD/ : {
    *(.comment)
    *(.note*)
    *(.eh_frame*)
  }
}
