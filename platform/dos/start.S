// Start-up code and the routines that cannot be written in C++: the entry
// point, the EXEC call and the software-interrupt call with a variable
// number.
//
// DOS loads a .COM at offset 100h of its PSP's segment with CS = DS = ES =
// SS. The C++ code is compiled for that model (-m16): near calls push and
// pop 4 bytes (calll/retl), arguments are 32-bit stack slots, the first at
// 4(%esp) on entry, results in EAX; EBX, ESI, EDI and EBP are preserved.
        .code16

#include "platform/dos/flags_readback.inc"

        .section .startup, "ax"
        .globl _start
        .globl _start_386

        // Everything from _start to _start_386 runs on any x86: the
        // assembler takes only 8086 instructions here.
        .arch   i8086
_start:
        // The processor: FLAGS bits 12 to 15 read back as ones after POPF
        // on an 8086 or 80186 whatever was popped, and as zeros on an 80286
        // in real mode; only an 80386 or later can set them (IOPL and NT).
        // The flags DOS started the program with are back after the test.
        pushfw
        popw    %bx
        FLAGS_READBACK andw, 0x0FFF
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      1f
        FLAGS_READBACK orw, 0xF000
        pushw   %bx
        popfw
        testw   $0xF000, %ax
        jnz     _start_386
1:
        // An 8086, 80186 or 80286: one line on standard output and
        // errorlevel 1, nothing else touched. Under DOS 1.x, which has
        // neither function 4Ch nor errorlevels, the program ends at once
        // without a word through INT 20h, as it does there on any processor.
        pushw   %bx
        popfw
        movb    $0x30, %ah
        int     $0x21
        cmpb    $2, %al
        jb      2f
        movw    $cpu_message, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
2:      int     $0x20

        .arch   default
_start_386:
        // The block DOS gave the program must hold the whole segment before
        // the storage and the stack are touched: PSP:02h is the segment
        // behind the block. With less, the start ends on DOS's stack, at
        // the top of what there is.
        movw    0x02, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $0x1000, %ax
        jae     1f
        movzwl  %sp, %esp
        cld
        calll   StartWithoutMemory
1:
        // DOS leaves SP at FFFEh and the upper half of ESP undefined.
        movl    $__stack_top, %esp
        cld
        // Nothing zeroes the uninitialised storage on DOS.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   DosMain
2:      hlt
        jmp     2b

        .section .rodata
        // For function 09h, which writes up to the '$'.
cpu_message:
        .ascii  "\r\nRequires an 80386 processor or later\r\n$"

        .text

// uint32_t DosExecRaw(const char* path, void* block): INT 21h, AX = 4B00h.
// Returns the carry flag in bit 16 and AX in the low half. EXEC destroys
// every register but CS:IP (on DOS 2.x SS:SP too): ESP is kept where CS
// reaches it.
        .globl  DosExecRaw
DosExecRaw:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    24(%esp), %edx
        movl    28(%esp), %ebx
        movl    %esp, exec_saved_esp
        movw    $0x4B00, %ax
        int     $0x21
        movw    %ax, %cs:exec_ax
        setc    %cs:exec_carry
        cli
        movw    %cs, %ax
        movw    %ax, %ss
        movl    %cs:exec_saved_esp, %esp
        sti
        cld
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movzbl  exec_carry, %eax
        shll    $16, %eax
        movw    exec_ax, %ax
        retl

// void InterruptRaw(uint8_t number, Registers* regs): issues INT number with
// AX, BX, CX, DX, SI, DI, DS and ES from *regs and stores them back after
// the interrupt, with the carry flag. The interrupt number is patched into
// the instruction; the jump behind the patch empties the prefetch queue.
        .globl  InterruptRaw
InterruptRaw:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    24(%esp), %eax
        movb    %al, interrupt_number
        jmp     1f
1:      movl    28(%esp), %ebp
        pushw   %bp
        // [bp] addresses SS, the program's segment, whatever DS holds.
        movw    14(%bp), %es
        movw    12(%bp), %ds
        movw    0(%bp), %ax
        movw    2(%bp), %bx
        movw    4(%bp), %cx
        movw    6(%bp), %dx
        movw    8(%bp), %si
        movw    10(%bp), %di
        .byte   0xCD
interrupt_number:
        .byte   0x21
        pushfw
        movw    %sp, %bp
        movw    2(%bp), %bp
        movw    %ax, 0(%bp)
        movw    %bx, 2(%bp)
        movw    %cx, 4(%bp)
        movw    %dx, 6(%bp)
        movw    %si, 8(%bp)
        movw    %di, 10(%bp)
        movw    %ds, 12(%bp)
        movw    %es, 14(%bp)
        popw    %ax
        andb    $1, %al
        movb    %al, 16(%bp)
        popw    %bp
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl

        .bss
        .balign 4
exec_saved_esp:   .space 4
exec_ax:          .space 2
exec_carry:       .space 1

        .section .note.GNU-stack, "", @progbits
