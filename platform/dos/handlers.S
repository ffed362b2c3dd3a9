// The entry points of the program's interrupt handlers: INT 24h (critical
// errors), INT 00h (divide error) and INT 04h (overflow). Conventions as in
// start.S.
        .code16
        .text

// INT 24h, the critical-error handler. DOS calls it with AH (bit 7: not a
// disk error; bits 3 to 5: the actions allowed), DI (low byte: the kind of
// error) and BP:SI (the device driver's header, attribute word at offset
// 4). It runs CriticalErrorNoted on a stack of its own, since SS:SP may be
// DOS's, and returns that routine's action in AL. DOS is not called.
        .globl  CriticalErrorEntry
CriticalErrorEntry:
        pushw   %ds
        pushw   %es
        pushal
        movw    %bp, %ds
        movw    4(%si), %bx
        movw    %cs, %cx
        movw    %cx, %ds
        movw    %ss, critical_ss
        movl    %esp, critical_esp
        movw    %cx, %ss
        movl    $critical_stack_top, %esp
        movw    %cx, %es
        cld
        movzwl  %bx, %ebx
        pushl   %ebx
        movzwl  %di, %edi
        pushl   %edi
        movzwl  %ax, %eax
        pushl   %eax
        calll   CriticalErrorNoted
        addl    $12, %esp
        movb    %al, critical_action
        movw    critical_ss, %ss
        movl    critical_esp, %esp
        popal
        movb    %cs:critical_action, %al
        popw    %es
        popw    %ds
        iretw

// INT 00h (divide error) and INT 04h (overflow). Returning would run the
// faulting instruction again: the run ends from here, on a fresh stack,
// with the address of the instruction as the location.
        .globl  DivideErrorEntry
DivideErrorEntry:
        movw    $11, %ax
        jmp     arithmetic_fault
        .globl  OverflowEntry
OverflowEntry:
        movw    $6, %ax
arithmetic_fault:
        popw    %dx
        popw    %cx
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movl    $__stack_top, %esp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        movzwl  %dx, %edx
        pushl   %edx
        movzwl  %cx, %ecx
        pushl   %ecx
        movzwl  %ax, %eax
        pushl   %eax
        calll   ArithmeticFault
2:      hlt
        jmp     2b

        .bss
        .balign 4
critical_esp:     .space 4
critical_ss:      .space 2
critical_action:  .space 1
        .balign 4
critical_stack:   .space 512
critical_stack_top:

        .section .note.GNU-stack, "", @progbits
