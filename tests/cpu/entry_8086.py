#!/usr/bin/env python3
"""QFIX.COM's processor check runs on an 8086.

The bytes from the entry (offset 100h, the file's first byte) up to
_start_386, the first instruction that may be 386 code, are disassembled
with objdump as 8086 code, and every instruction must be one an 8086
executes: no operand- or address-size prefix (66h, 67h), no FS or GS, no
0Fh opcode, none of the 80186's additions, no coprocessor instruction.
Every jump in that range stays inside it or lands on _start_386, so no
path reaches 386 code before the check has decided. The checker itself is
tried first on a table of byte strings, 8086 code and not.

Usage: entry_8086.py QFIX.COM QFIX.COM.map
"""

import re
import subprocess
import sys
import tempfile

LOAD = 0x100  # a .COM's first byte is at offset 100h of its segment

# First bytes an 8086 does not know or that mean something else from the
# 80186 or 80386 on: 0Fh (POP CS on an 8086, the two-byte escape later),
# 60h to 6Fh (PUSHA, BOUND, ARPL, FS:, GS:, 66h, 67h, PUSH imm, IMUL imm,
# INS, OUTS), C0h/C1h (shifts by an immediate), C8h/C9h (ENTER, LEAVE),
# D6h and F1h (undefined), D8h to DFh (the coprocessor's).
NOT_8086 = {0x0F, 0xC0, 0xC1, 0xC8, 0xC9, 0xD6, 0xF1}
NOT_8086 |= set(range(0x60, 0x70)) | set(range(0xD8, 0xE0))
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
# MOV to and from a segment register: an 8086 has ES, CS, SS and DS only.
SEGMENT_MOVES = {0x8C, 0x8E}
JUMP = re.compile(r"^(j\w+|loop\w*|call|jcxz)\s+0x([0-9a-f]+)$")
TEXT_386 = re.compile(r"%e[a-z]{2}\b|%[fg]s\b|data32|addr32|\(bad\)")


def parse_symbol(map_text, name):
    m = re.search(r"^\s+0x([0-9a-f]+)\s+" + re.escape(name) + r"$", map_text,
                  re.M)
    if not m:
        raise SystemExit(f"{name} not found in the map file")
    return int(m.group(1), 16)


def disassemble(code):
    """(offset, bytes, text) of each instruction of `code`, as 8086 code."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(code)
        f.flush()
        out = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i8086", f.name],
            check=True, capture_output=True, text=True).stdout
    insns = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(.*)$", line)
        if m:
            insns.append((int(m.group(1), 16), bytes.fromhex(m.group(2)),
                          " ".join(m.group(3).split())))
        else:
            # objdump continues a long instruction's bytes on a line of
            # their own.
            m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*$", line)
            if m and insns:
                off, raw, text = insns[-1]
                insns[-1] = (off, raw + bytes.fromhex(m.group(2)), text)
    return insns


def problems_in(code):
    """What keeps `code` (the whole range, ending at the check's end) from
    being 8086 code only; empty when nothing does."""
    problems = []
    insns = disassemble(code)
    covered = sum(len(raw) for _, raw, _ in insns)
    if covered != len(code):
        problems.append(f"instructions cover {covered} of {len(code)} bytes")
    for off, raw, text in insns:
        where = f"{LOAD + off:04X}: {raw.hex(' ')}  {text}:"
        i = 0
        while i < len(raw) - 1 and raw[i] in PREFIXES:
            i += 1
        op = raw[i]
        if op in NOT_8086:
            problems.append(f"{where} opcode {op:02X}h is not 8086 code")
        elif op in SEGMENT_MOVES and len(raw) > i + 1 and (
                raw[i + 1] >> 3) & 7 > 3:
            problems.append(f"{where} FS or GS")
        if TEXT_386.search(text):
            problems.append(f"{where} not an 8086 instruction")
        m = JUMP.match(text)
        if m and int(m.group(2), 16) > len(code):
            problems.append(f"{where} jumps out of the check")
        if text.startswith(("jmp", "call", "ljmp", "lcall")) and not m:
            problems.append(f"{where} an indirect or far transfer")
        if text.startswith(("ret", "lret", "iret")):
            problems.append(f"{where} a return out of the check")
    return problems


# The checker on known bytes: (bytes, 8086 code only?). Each ends where a
# check would end, so a jump to len(bytes) is the way out.
CASES = [
    (bytes.fromhex("9c 5b 89 d8 25 ff 0f 50 9d"), True),  # pushf .. popf
    (bytes.fromhex("b4 30 cd 21 3c 02 72 00"), True),     # int, jb to end
    (bytes.fromhex("8c cb 8e d8 26 a1 02 00"), True),     # cs, ds, es:
    (bytes.fromhex("f3 aa cd 20"), True),                 # rep stosb
    (bytes.fromhex("66 0f b7 e4"), False),                # movzwl %sp,%esp
    (bytes.fromhex("66 bc 00 10 00 00"), False),          # mov $..,%esp
    (bytes.fromhex("67 8b 04"), False),                   # addr32
    (bytes.fromhex("0f 92 c0"), False),                   # setc %al
    (bytes.fromhex("c1 e0 04"), False),                   # shl $4 (186)
    (bytes.fromhex("6a 01"), False),                      # push $1 (186)
    (bytes.fromhex("c9"), False),                         # leave (186)
    (bytes.fromhex("8c e0"), False),                      # mov %fs,%ax
    (bytes.fromhex("8e e8"), False),                      # mov %ax,%gs
    (bytes.fromhex("64 a1 00 00"), False),                # fs: prefix
    (bytes.fromhex("d9 e8"), False),                      # fld1
    (bytes.fromhex("75 10 90"), False),                   # jnz past the end
    (bytes.fromhex("ff e0"), False),                      # jmp *%ax
    (bytes.fromhex("ea 00 00 00 00"), False),             # ljmp 0:0
    (bytes.fromhex("c3"), False),                         # ret
]


def main():
    com_path, map_path = sys.argv[1], sys.argv[2]
    failed = False
    for code, clean in CASES:
        found = problems_in(code)
        if (not found) != clean:
            failed = True
            print(f"checker: {code.hex(' ')}: expected "
                  f"{'8086 code' if clean else 'a problem'}, got {found}")

    with open(map_path) as f:
        map_text = f.read()
    start = parse_symbol(map_text, "_start")
    end = parse_symbol(map_text, "_start_386")
    with open(com_path, "rb") as f:
        image = f.read()
    if start != LOAD:
        failed = True
        print(f"_start is at {start:04X}h, not at the entry {LOAD:04X}h")
    if not LOAD < end < LOAD + len(image):
        raise SystemExit(f"_start_386 at {end:04X}h lies outside the image")
    code = image[start - LOAD:end - LOAD]
    for p in problems_in(code):
        failed = True
        print(f"QFIX.COM: {p}")
    for off, raw, text in disassemble(code):
        print(f"  {LOAD + off:04X}: {raw.hex(' '):<20} {text}")
    print(f"{len(code)} bytes from {start:04X}h to _start_386 at {end:04X}h")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(main())
