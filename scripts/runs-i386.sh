#!/bin/sh
# Exits 0 when this machine runs 32-bit x86 programs (a kernel with 32-bit
# support), 1 when it does not. It runs a tiny static i386 program, kept here as
# bytes so that the answer needs no 32-bit compiler or library: the program
# exits with 42, which only a real run of i386 code produces ("Exec format
# error" and the like give other codes).
#
# The program is built from this:
#   void _start(void) { __asm__ volatile("movl $1,%eax\n movl $42,%ebx\n int $0x80"); }
#   gcc -m32 -nostdlib -static -Os -s -Wl,-N -Wl,--build-id=none
#       -fno-asynchronous-unwind-tables; objcopy --remove-section .comment
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/mxi386.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
base64 -d >"$dir/probe" <<'BYTES' || exit 1
f0VMRgEBAQAAAAAAAAAAAAIAAwABAAAAdIAECDQAAACUAAAAAAAAADQAIAACACgAAwACAAEAAAB0
AAAAdIAECHSABAgNAAAADQAAAAcAAAABAAAAUeV0ZAAAAAAAAAAAAAAAAAAAAAAAAAAABgAAABAA
AAC4AQAAALsqAAAAzYDDAC5zaHN0cnRhYgAudGV4dAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
AAAAAAAAAAAAAAAAAAAAAAALAAAAAQAAAAcAAAB0gAQIdAAAAA0AAAAAAAAAAAAAAAEAAAAAAAAA
AQAAAAMAAAAAAAAAAAAAAIEAAAARAAAAAAAAAAAAAAABAAAAAAAAAA==
BYTES
chmod +x "$dir/probe"
"$dir/probe" 2>/dev/null
[ $? -eq 42 ]
