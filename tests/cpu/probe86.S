// PROBE86.COM: writes on standard output what FLAGS reads back after
// bits 12 to 15 were popped clear (F000h set on an 8086 or 80186, clear
// on later processors), the interrupt vectors a program may take over
// (00h, 04h, 23h, 24h) and the extended break setting, as
// "FLAGS=XXXX 00=SSSS:OOOO 04=SSSS:OOOO 23=SSSS:OOOO 24=SSSS:OOOO BREAK=n"
// and CR LF. 8086 code only, so that it runs where QFIX.COM must refuse to.
// The FLAGS reading is the one QFIX.COM's processor check takes first.
        .code16

#include "platform/dos/flags_readback.inc"

        .arch   i8086
        .text
        .globl  _start
_start:
        movw    $flags_text, %dx
        movb    $0x09, %ah
        int     $0x21
        pushfw
        popw    %bx
        FLAGS_READBACK andw, 0x0FFF
        pushw   %bx
        popfw
        call    hex16
        movb    $' ', %dl
        call    putc
        movb    $0x00, %al
        call    vector
        movb    $0x04, %al
        call    vector
        movb    $0x23, %al
        call    vector
        movb    $0x24, %al
        call    vector
        movw    $break_text, %dx
        movb    $0x09, %ah
        int     $0x21
        // 3300h: the extended break setting in DL (0 off, 1 on).
        movw    $0x3300, %ax
        int     $0x21
        movb    %dl, %al
        call    nibble
        movw    $line_end, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

// The vector AL as "NN=SSSS:OOOO ".
vector:
        pushw   %ax
        call    hex8
        movb    $'=', %dl
        call    putc
        popw    %ax
        // 35h: the vector in ES:BX.
        movb    $0x35, %ah
        int     $0x21
        movw    %es, %ax
        pushw   %cs
        popw    %es
        call    hex16
        movb    $':', %dl
        call    putc
        movw    %bx, %ax
        call    hex16
        movb    $' ', %dl
        call    putc
        ret

// AX in four hexadecimal digits; keeps BX.
hex16:
        pushw   %ax
        movb    %ah, %al
        call    hex8
        popw    %ax
        call    hex8
        ret

// AL in two hexadecimal digits.
hex8:
        pushw   %ax
        movb    $4, %cl
        shrb    %cl, %al
        call    nibble
        popw    %ax
        andb    $0x0F, %al
        call    nibble
        ret

// The low four bits of AL as a hexadecimal digit.
nibble:
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     1f
        addb    $'A' - '0' - 10, %al
1:      movb    %al, %dl
        // Falls through.

// 02h: the character in DL.
putc:
        movb    $0x02, %ah
        int     $0x21
        ret

flags_text:
        .ascii  "FLAGS=$"
break_text:
        .ascii  "BREAK=$"
line_end:
        .ascii  "\r\n$"

        .section .note.GNU-stack, "", @progbits
