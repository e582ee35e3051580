#!/usr/bin/env python3
"""Writes the C source of a large guest program: the one whose compiled
build the recompiler's build-time benchmark times and whose split functions
the recompiler tests run against the interpreter.

usage: gen_large_program.py OUT.c [FUNCTIONS [STATEMENTS [HUGE [ROUNDS]]]]

The program is made of FUNCTIONS functions of about STATEMENTS statements
each, and one of HUGE statements; each statement is one of: arithmetic on
eight locals, a load or store of a global table, an if/else, a short loop,
a switch (a jump table), a call of a small leaf function. main calls every
function in each of ROUNDS rounds (3 by default) and prints a checksum of
their results and the table.
The choices come from a fixed linear congruential sequence, so the same
arguments always write the same program.
"""
import sys


class Lcg:
    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFF

    def next(self, n):
        self.x = (self.x * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.x >> 16) % n


LEAVES = 6
OPS = ["+", "-", "^", "|", "&"]


def expr(r):
    a, b = r.next(8), r.next(8)
    k = r.next(5)
    if k == 0:
        return "x%d %s x%d" % (a, OPS[r.next(len(OPS))], b)
    if k == 1:
        return "(x%d << %d) %s x%d" % (a, 1 + r.next(7), OPS[r.next(3)], b)
    if k == 2:
        return "x%d * %du" % (a, 3 + 2 * r.next(40))
    if k == 3:
        return "(x%d >> %d) + 0x%Xu" % (a, 1 + r.next(15), r.next(0x10000))
    return "g_tab[(x%d + %d) & 255] %s x%d" % (a, r.next(256), OPS[r.next(len(OPS))], b)


def statement(r, depth, out, indent):
    pad = "  " * indent
    k = r.next(12 if depth < 1 else 6)
    d = r.next(8)
    if k <= 3:
        out.append("%sx%d = %s;" % (pad, d, expr(r)))
    elif k == 4:
        out.append("%sg_tab[(x%d + %d) & 255] = x%d;" % (pad, r.next(8), r.next(256), d))
    elif k == 5:
        out.append("%sx%d = leaf%d(x%d, x%d);" % (pad, d, r.next(LEAVES), r.next(8), r.next(8)))
    elif k <= 7:
        cmp = ["<", ">", "==", "!="][r.next(4)]
        out.append("%sif ((int)x%d %s (int)x%d) {" % (pad, r.next(8), cmp, r.next(8)))
        for _ in range(1 + r.next(3)):
            statement(r, depth + 1, out, indent + 1)
        out.append("%s} else {" % pad)
        for _ in range(1 + r.next(3)):
            statement(r, depth + 1, out, indent + 1)
        out.append("%s}" % pad)
    elif k <= 9:
        out.append("%sfor (u32 i%d = 0; i%d < %du + (x%d & 3u); ++i%d) {" % (pad, depth, depth, 1 + r.next(4), r.next(8), depth))
        for _ in range(1 + r.next(3)):
            statement(r, depth + 1, out, indent + 1)
        out.append("%s}" % pad)
    else:
        cases = 5 + r.next(8)
        out.append("%sswitch (x%d %% %du) {" % (pad, r.next(8), cases))
        for c in range(cases):
            out.append("%s  case %d:" % (pad, c))
            for _ in range(1 + r.next(2)):
                statement(r, depth + 1, out, indent + 2)
            out.append("%s    break;" % pad)
        out.append("%s  default:" % pad)
        out.append("%s    break;" % pad)
        out.append("%s}" % pad)


def function(r, name, statements, out):
    out.append("__attribute__((noinline)) static u32 %s(u32 a, u32 b) {" % name)
    out.append("  u32 x0 = a, x1 = b, x2 = a ^ b, x3 = a + 7u, x4 = b * 3u, x5 = 0x1234u, x6 = a >> 3, x7 = b << 2;")
    for _ in range(statements):
        statement(r, 0, out, 1)
    out.append("  return x0 ^ x1 ^ x2 ^ x3 ^ x4 ^ x5 ^ x6 ^ x7;")
    out.append("}")
    out.append("")


def main():
    path = sys.argv[1]
    functions = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    statements = int(sys.argv[3]) if len(sys.argv) > 3 else 120
    huge = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    r = Lcg(0x5EED1234)
    out = ["/* Written by gen_large_program.py; see there. */", '#include "guest.h"', "",
           "static u32 g_tab[256];", ""]
    for i in range(LEAVES):
        out.append("__attribute__((noinline)) static u32 leaf%d(u32 a, u32 b) {" % i)
        out.append("  return (a * %du) ^ (b >> %d) ^ g_tab[(a + b) & 255];" % (3 + 2 * r.next(50), 1 + r.next(9)))
        out.append("}")
        out.append("")
    for i in range(functions):
        function(r, "f%d" % i, statements, out)
    function(r, "huge", huge, out)
    out.append("int main(void) {")
    out.append("  u32 sum = 0;")
    out.append("  for (u32 i = 0; i < 256; ++i) g_tab[i] = i * 0x9E3779B9u;")
    out.append("  for (u32 round = 0; round < %du; ++round) {" % rounds)
    for i in range(functions):
        out.append("    sum = sum * 31u + f%d(sum + round, %du);" % (i, r.next(1 << 15)))
    out.append("    sum = sum * 31u + huge(sum, round);")
    out.append("  }")
    out.append("  for (u32 i = 0; i < 256; ++i) sum = sum * 33u + g_tab[i];")
    out.append("  guest_puthex(sum);")
    out.append("  guest_putchar('\\n');")
    out.append("  return 0;")
    out.append("}")
    text = "\n".join(out) + "\n"
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    import os
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
