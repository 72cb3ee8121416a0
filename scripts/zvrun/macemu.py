"""The macOS files run here: their own machine code in a CPU emulator.

No Mac runs the universal files here, so this loads one slice of such a
file (x86-64 or arm64) the way macOS's loader would: it maps the segments,
applies the rebases and binds every import, Pd's and libSystem's alike, to a
small stand-in written here. It then plays Pd's part for one z_varmo~: runs
the file's initialisers and its setup function, creates the object, starts
DSP with signal records laid out as Pd 0.55's m_pd.h has them for the
file's float size, and calls the perform routine block after block over an
input, sending the control messages of a patch through the catch-all
method, at the blocks where Pd's scheduler would deliver them.

    /usr/bin/python3 scripts/zvrun/macemu.py render --arch ARCH --float 32|64 --pd 0.55|0.53 \
        [--channels N] --patch PATCH --input IN.wav --rate RATE --out OUT.wav FILE

writes the object's output (32-bit float WAV) and prints what the run did.
With N channels (Pd 0.54 and later) the object's input signal has the
input in its first channel, negated in the second, and so on; each output
channel must be the first one, negated likewise, and the first is written.
PATCH is a patch that plays IN.wav through one z_varmo~ into a table from
its first DSP block on: each message box connected to the object's left
inlet is sent at logical time 0 (before DSP starts) or, when a [del N]
triggers it, N milliseconds later. With --pd 0.53 the emulated Pd has no
signal_setmultiout (the weak import stays null) and says it is 0.53.

Everything the file calls outside itself must be one of the stand-ins; a
call of any other fails the run, and so does a call from the perform
routine of anything but the memory fills of PERFORM_MAY_CALL: the perform
routine must obtain no memory, take no lock, print nothing and call no host
function.

The runner's cases of the hosts of kind macos (scripts/zvrun/macoscheck.py)
run it: "emulated", every slice of a file in every emulated Pd against the
reference host's agreement render, and "emulated-damaged", the emulator's
own test.
"""

import argparse
import math
import os
import re
import struct
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import macos  # noqa: E402
import patches  # noqa: E402

try:
    import unicorn as uc
    from unicorn import arm64_const as A
    from unicorn import x86_const as X
    UNICORN_ERROR = None
except ImportError as e:  # the runner's Python: macoscheck starts the emulator in UNICORN_PYTHON
    uc = A = X = None
    UNICORN_ERROR = f"{type(e).__name__}: {e}"

# The Python that Debian's python3-unicorn is installed for (scripts/deps.sh
# need_unicorn), whichever Python runs the runner.
UNICORN_PYTHON = "/usr/bin/python3"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

BLOCK = 64  # Pd's block size

# Where the emulated process keeps what: the file, the stand-ins (16 bytes
# each; the return address of calls from here is the last one), the heap,
# the stack.
IMAGE = 0x10000000
STUBS = 0x20000000
STUB_ROOM = 0x10000
HEAP = 0x30000000
HEAP_SIZE = 64 << 20
STACK = 0x70000000
STACK_SIZE = 1 << 20
SENTINEL = STUBS + STUB_ROOM - 16

LC_SEGMENT_64 = 0x19
S_MOD_INIT_FUNC_POINTERS = 0x9
REBASE_TYPE_POINTER = 1
BIND_TYPE_POINTER = 1

# Pd's atom types (m_pd.h's t_atomtype).
A_NULL, A_FLOAT, A_SYMBOL = 0, 1, 2
A_GIMME, A_CANT = 10, 11

# What the perform routine may call outside the file: libSystem's memory
# fills (a memset of zeros is a call of bzero on macOS).
PERFORM_MAY_CALL = ("_bzero", "___bzero", "_memset_pattern16")

# The byte that fills what malloc gives.
JUNK = 0xA5

# Where _RuneLocale's table of character classes starts (after its magic,
# encoding name, two function pointers and the invalid rune).
RUNETYPE = 60


class Failed(Exception):
    """The file did something a Pd on a Mac would not let pass."""


def mask32(v):
    return v & 0xFFFFFFFF


def signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Image:
    """One thin Mach-O bundle: its segments, fixups, initialisers and exports."""

    def __init__(self, sl):
        self.sl = sl
        self.segments = []  # (name, vmaddr, vmsize, fileoff, filesize)
        self.init_sections = []  # (addr, size)
        for cmd, body in sl.commands:
            if cmd != LC_SEGMENT_64:
                continue
            name = body[8:24].rstrip(b"\0").decode()
            vmaddr, vmsize, fileoff, filesize, _, _, nsects, _ = struct.unpack_from("<4Q4I", body, 24)
            self.segments.append((name, vmaddr, vmsize, fileoff, filesize))
            for k in range(nsects):
                s = 72 + 80 * k
                addr, size, _, _, _, _, flags = struct.unpack_from("<2Q5I", body, s + 32)
                if flags & 0xFF == S_MOD_INIT_FUNC_POINTERS:
                    self.init_sections.append((addr, size))
        info = sl._dyld_info()
        if sl.command(macos.LC_DYLD_CHAINED_FIXUPS) or not info:
            raise Failed("the file has no dyld opcodes (chained fixups are not read here)")
        fields = struct.unpack_from("<10I", info, 8)
        self.rebase_ops = sl.data[fields[0]:fields[0] + fields[1]]
        self.bind_ops = sl.data[fields[2]:fields[2] + fields[3]]
        self.weak_ops = sl.data[fields[4]:fields[4] + fields[5]]
        self.lazy_ops = sl.data[fields[6]:fields[6] + fields[7]]

    def span(self):
        return max(v + s for _, v, s, _, _ in self.segments)

    def rebases(self):
        """The addresses (unslid) of the pointers that dyld slides."""
        ops, i, seg, addr, out = self.rebase_ops, 0, 0, 0, []
        while i < len(ops):
            op, imm = ops[i] & 0xF0, ops[i] & 0x0F
            i += 1
            if op == 0x00:
                break
            if op == 0x10:
                if imm != REBASE_TYPE_POINTER:
                    raise Failed(f"rebase of type {imm}")
            elif op == 0x20:
                seg = imm
                addr, i = macos._uleb(ops, i)
            elif op == 0x30:
                d, i = macos._uleb(ops, i)
                addr += d
            elif op == 0x40:
                addr += imm * 8
            elif op in (0x50, 0x60, 0x70, 0x80):
                count, skip = imm, 0
                if op == 0x60:
                    count, i = macos._uleb(ops, i)
                elif op == 0x70:
                    count = 1
                    skip, i = macos._uleb(ops, i)
                elif op == 0x80:
                    count, i = macos._uleb(ops, i)
                    skip, i = macos._uleb(ops, i)
                for _ in range(count):
                    out.append(self.segments[seg][1] + addr)
                    addr += 8 + skip
            else:
                raise Failed(f"unknown rebase opcode {op:#x}")
        return out

    def binds(self):
        """[(unslid address, symbol, addend, weak import)] of every pointer
        that dyld binds, at load or on first call."""
        out = []
        for ops, lazy in ((self.bind_ops, False), (self.lazy_ops, True), (self.weak_ops, False)):
            for b in macos.bind_walk(ops, lazy, Failed):
                if b.type != BIND_TYPE_POINTER:
                    raise Failed(f"bind of type {b.type}")
                out.append((self.segments[b.segment][1] + b.offset, b.name, b.addend, b.weak))
        return out

    def export(self, wanted):
        """The unslid address of an exported symbol, from the export trie as
        the structure check reads it."""
        try:
            address = self.sl.export_addresses().get(wanted)
        except macos.Bad as e:
            raise Failed(str(e)) from None
        if address is None:
            raise Failed(f"the file does not export {wanted}")
        return address


class Cpu:
    """What differs between the two processors: registers, calls, arguments."""

    def __init__(self, arch):
        self.arch = arch
        if arch == "arm64":
            self.uc = uc.Uc(uc.UC_ARCH_ARM64, uc.UC_MODE_ARM)
            self.uc.ctl_set_cpu_model(A.UC_CPU_ARM64_MAX)
            self.ret = struct.pack("<I", 0xD65F03C0)
            self.int_regs = [getattr(A, f"UC_ARM64_REG_X{k}") for k in range(8)]
            self.sp = A.UC_ARM64_REG_SP
        else:
            self.uc = uc.Uc(uc.UC_ARCH_X86, uc.UC_MODE_64)
            self.ret = b"\xc3"
            self.int_regs = [X.UC_X86_REG_RDI, X.UC_X86_REG_RSI, X.UC_X86_REG_RDX,
                             X.UC_X86_REG_RCX, X.UC_X86_REG_R8, X.UC_X86_REG_R9]
            self.sp = X.UC_X86_REG_RSP

    def arg(self, k):
        """The k-th integer argument of the call being entered (fixed ones)."""
        if k < len(self.int_regs):
            return self.uc.reg_read(self.int_regs[k])
        return self.u64(self.uc.reg_read(self.sp) + self.stack_base() + 8 * (k - len(self.int_regs)))

    def stack_base(self):
        # At a function's first instruction x86-64's stack holds the return address.
        return 8 if self.arch == "x86_64" else 0

    def varargs(self, fixed):
        """A reader of the variadic arguments after `fixed` fixed integer ones."""
        return VarArgs(self, fixed)

    def u64(self, addr):
        return struct.unpack("<Q", self.uc.mem_read(addr, 8))[0]

    def set_return(self, value):
        self.uc.reg_write(A.UC_ARM64_REG_X0 if self.arch == "arm64" else X.UC_X86_REG_RAX,
                          value & 0xFFFFFFFFFFFFFFFF)

    def set_return_float(self, bits):
        """A float or double result, given as its bits."""
        if self.arch == "arm64":
            self.uc.reg_write(A.UC_ARM64_REG_Q0, bits)
        else:
            self.uc.reg_write(X.UC_X86_REG_XMM0, bits)

    def float_arg(self, k):
        """The bits of the k-th floating-point argument (a double's)."""
        if self.arch == "arm64":
            return self.uc.reg_read(getattr(A, f"UC_ARM64_REG_D{k}"))
        return self.uc.reg_read(getattr(X, f"UC_X86_REG_XMM{k}")) & 0xFFFFFFFFFFFFFFFF

    def call(self, fn, args):
        """Runs the function at fn with integer arguments; its integer result."""
        top = STACK + STACK_SIZE - 4096
        for reg, a in zip(self.int_regs, args):
            self.uc.reg_write(reg, a & 0xFFFFFFFFFFFFFFFF)
        if len(args) > len(self.int_regs):
            raise Failed("a call from the emulated Pd with arguments on the stack")
        if self.arch == "arm64":
            self.uc.reg_write(A.UC_ARM64_REG_LR, SENTINEL)
            self.uc.reg_write(self.sp, top)
        else:
            self.uc.reg_write(self.sp, top - 8)
            self.uc.mem_write(top - 8, struct.pack("<Q", SENTINEL))
        self.uc.emu_start(fn, SENTINEL)
        return self.uc.reg_read(A.UC_ARM64_REG_X0 if self.arch == "arm64" else X.UC_X86_REG_RAX)


class VarArgs:
    """The variadic arguments of a call: on arm64 macOS every one is in an
    8-byte stack slot; on x86-64 they continue in the argument registers
    (integers and floating-point ones apart), then on the stack."""

    def __init__(self, cpu, fixed):
        self.cpu, self.next_int, self.next_float, self.slot = cpu, fixed, 0, 0

    def _stack(self):
        v = self.cpu.u64(self.cpu.uc.reg_read(self.cpu.sp) + self.cpu.stack_base() + 8 * self.slot)
        self.slot += 1
        return v

    def int(self):
        if self.cpu.arch == "arm64":
            return self._stack()
        if self.next_int < len(self.cpu.int_regs):
            self.next_int += 1
            return self.cpu.uc.reg_read(self.cpu.int_regs[self.next_int - 1])
        return self._stack()

    def double(self):
        if self.cpu.arch == "arm64":
            bits = self._stack()
        elif self.next_float < 8:
            bits = self.cpu.float_arg(self.next_float)
            self.next_float += 1
        else:
            bits = self._stack()
        return struct.unpack("<d", struct.pack("<Q", bits))[0]


def c_format(fmt, va, read_string):
    """printf's formatting of the conversions the file's messages use."""
    out, i = [], 0
    for m in re.finditer(r"%([-+ #0]*)(\d*)(?:\.(\d+))?(hh|h|ll|l|z|j|t)?([diuxXcsfgeEp%])", fmt):
        out.append(fmt[i:m.start()])
        i = m.end()
        flags, width, prec, size, conv = m.groups()
        pattern = "%" + flags + width + ("." + prec if prec is not None else "")
        if conv == "%":
            out.append("%")
        elif conv == "s":
            out.append((pattern + "s") % read_string(va.int()))
        elif conv in "diuxX":
            v = va.int()
            wide = size in ("l", "ll", "z", "j", "t")
            if conv in "di":
                v = (v - (1 << 64) if v >> 63 else v) if wide else signed32(v)
            elif not wide:
                v = mask32(v)
            out.append((pattern + ("d" if conv in "diu" else conv)) % v)
        elif conv == "c":
            out.append(chr(va.int() & 0xFF))
        elif conv == "p":
            out.append(hex(va.int()))
        else:
            out.append((pattern + conv) % va.double())
    out.append(fmt[i:])
    return "".join(out)


class Process:
    """One slice of the file, loaded, with Pd's and libSystem's stand-ins."""

    def __init__(self, sl, arch, floatsize, pd_version):
        self.cpu = Cpu(arch)
        self.mem = self.cpu.uc
        self.floatsize = floatsize
        self.pd_version = pd_version
        self.tf = "<f" if floatsize == 32 else "<d"  # t_float, t_sample
        self.tf_size = floatsize // 8
        self.heap_next = HEAP
        self.live = {}  # heap blocks: address -> size
        self.console = []
        self.symbols = {}
        self.classes = []
        self.methods = {}
        self.chain = []
        self.outlets = []
        self.inlets = 0
        self.in_perform = False
        self.perform_calls = []
        self.keys = {}
        self.error = None

        image = Image(sl)
        self.image = image
        size = (image.span() + 0xFFFF) & ~0xFFFF
        self.mem.mem_map(IMAGE, size)
        for _, vmaddr, _, fileoff, filesize in image.segments:
            if filesize:
                self.mem.mem_write(IMAGE + vmaddr, sl.data[fileoff:fileoff + filesize])
        self.mem.mem_map(STUBS, STUB_ROOM)
        self.mem.mem_map(HEAP, HEAP_SIZE)
        self.mem.mem_map(STACK, STACK_SIZE)
        self.mem.mem_write(SENTINEL, self.cpu.ret)
        if arch == "arm64":
            # Floating point and SIMD on at EL0, as on any arm64 system.
            self.mem.reg_write(A.UC_ARM64_REG_CPACR_EL1, self.mem.reg_read(A.UC_ARM64_REG_CPACR_EL1) | (3 << 20))

        for addr in image.rebases():
            value = self.u64(IMAGE + addr)
            self.w64(IMAGE + addr, value + IMAGE)

        self.stub_names = []
        self.stub_at = {}
        self.s_bang = self.gensym_text("bang")
        self.s_signal = self.gensym_text("signal")
        stderr_file = self.alloc(64)
        stderrp = self.alloc(8)
        self.w64(stderrp, stderr_file)
        self.data_at = {"_s_bang": self.s_bang, "_s_signal": self.s_signal, "___stderrp": stderrp,
                        "__DefaultRuneLocale": self.rune_locale()}
        self.handlers = self._handlers()
        self.bound = set()
        for addr, name, addend, weak in image.binds():
            target = self.resolve(name, weak)
            self.w64(IMAGE + addr, (target + addend) if target else 0)
            self.bound.add(name)
        self.mem.hook_add(uc.UC_HOOK_CODE, self._on_stub, begin=STUBS, end=STUBS + STUB_ROOM - 17)
        self.mem.hook_add(uc.UC_HOOK_MEM_INVALID, self._on_bad_memory)

    # Memory.
    def u64(self, addr):
        return struct.unpack("<Q", self.mem.mem_read(addr, 8))[0]

    def u32(self, addr):
        return struct.unpack("<I", self.mem.mem_read(addr, 4))[0]

    def w64(self, addr, v):
        self.mem.mem_write(addr, struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF))

    def w32(self, addr, v):
        self.mem.mem_write(addr, struct.pack("<I", v & 0xFFFFFFFF))

    def cstr(self, addr):
        out = bytearray()
        while True:
            chunk = bytes(self.mem.mem_read(addr + len(out), 64))
            end = chunk.find(b"\0")
            if end >= 0:
                return (out + chunk[:end]).decode("latin-1")
            out += chunk

    def alloc(self, size, align=16, fill=0):
        """A heap block, zeroed or filled with the byte `fill`; 0 when the
        heap is full. Blocks are never reused: every run lays out the same."""
        addr = (self.heap_next + align - 1) & -align
        if addr + size > HEAP + HEAP_SIZE:
            return 0
        self.heap_next = addr + max(size, 1)
        self.live[addr] = size
        self.mem.mem_write(addr, bytes([fill]) * size)
        return addr

    def strdup_text(self, text):
        data = text.encode("latin-1") + b"\0"
        addr = self.alloc(len(data))
        self.mem.mem_write(addr, data)
        return addr

    def rune_locale(self):
        """libSystem's _DefaultRuneLocale for the C locale, which the inline
        <ctype.h> functions (isalnum, ...) read for characters below 128:
        the class bits, then the lower- and upper-case maps."""
        locale = self.alloc(4096)
        types, lower, upper = [], [], []
        for c in range(256):
            ch = chr(c)
            t = 0
            if c < 128:
                bits = ((ch.isalpha(), 0x100), (c < 32 or c == 127, 0x200), (ch.isdigit(), 0x400),
                        (33 <= c < 127, 0x800), (ch.islower(), 0x1000),
                        (33 <= c < 127 and not ch.isalnum(), 0x2000), (c in (9, 10, 11, 12, 13, 32), 0x4000),
                        (ch.isupper(), 0x8000), (ch in "0123456789abcdefABCDEF", 0x10000),
                        (c in (9, 32), 0x20000), (32 <= c < 127, 0x40000))
                t = sum(bit for on, bit in bits if on)
            types.append(t)
            lower.append(ord(ch.lower()) if c < 128 else c)
            upper.append(ord(ch.upper()) if c < 128 else c)
        self.runetype = types
        self.mem.mem_write(locale + RUNETYPE, struct.pack("<256I256i256i", *types, *lower, *upper))
        return locale

    def gensym_text(self, text):
        if text not in self.symbols:
            sym = self.alloc(24)  # s_name, s_thing, s_next
            self.w64(sym, self.strdup_text(text))
            self.symbols[text] = sym
        return self.symbols[text]

    # Binding.
    def resolve(self, name, weak):
        if name in self.data_at:
            return self.data_at[name]
        if name == "_signal_setmultiout" and self.pd_version < (0, 54):
            return 0
        if name not in self.stub_at:
            if weak and name not in self.handlers:
                return 0
            addr = STUBS + 16 * len(self.stub_names)
            if addr >= SENTINEL:
                raise Failed("too many imports")
            self.stub_names.append(name)
            self.stub_at[name] = addr
            self.mem.mem_write(addr, self.cpu.ret)
        return self.stub_at[name]

    def _on_stub(self, mem, address, size, _):
        k = (address - STUBS) // 16
        if k >= len(self.stub_names) or address % 16:
            return
        name = self.stub_names[k]
        try:
            if self.in_perform and name not in PERFORM_MAY_CALL:
                self.perform_calls.append(name)
            handler = self.handlers.get(name)
            if handler is None:
                raise Failed(f"the file called {name}, which the emulated Mac does not provide")
            result = handler()
            if result is not None:
                self.cpu.set_return(result)
        except Exception as e:  # noqa: BLE001 - ends the emulation, reported by run()
            self.error = e
            mem.emu_stop()

    def _on_bad_memory(self, mem, access, address, size, value, _):
        self.error = Failed(f"a bad memory access at {address:#x} (size {size}) from "
                            f"{self.pc():#x}")
        return False

    def pc(self):
        return self.mem.reg_read(A.UC_ARM64_REG_PC if self.cpu.arch == "arm64" else X.UC_X86_REG_RIP)

    def run(self, fn, *args):
        """Calls fn in the file; its integer result."""
        self.error = None
        try:
            result = self.cpu.call(fn, list(args))
        except uc.UcError as e:
            raise Failed(f"the emulation stopped at {self.pc():#x} (image offset "
                         f"{self.pc() - IMAGE:#x}): {e}" + (f": {self.error}" if self.error else ""))
        if self.error:
            raise self.error
        return result

    # The stand-ins.
    def _handlers(self):
        cpu = self.cpu
        a = cpu.arg
        h = {}

        def standin(*names):
            def register(fn):
                for n in names:
                    h[n] = fn
                return fn
            return register

        # libSystem: memory.
        # What malloc gives is not zeroed: a pattern shows any read of it
        # before a write as a difference from the other targets' output.
        @standin("_malloc")
        def _():
            return self.alloc(a(0), fill=JUNK)

        @standin("_calloc")
        def _():
            n, size = a(0), a(1)
            return self.alloc(n * size) if n * size < HEAP_SIZE else 0

        @standin("_aligned_alloc")
        def _():
            return self.alloc(a(1), max(a(0), 16), fill=JUNK)

        @standin("_realloc")
        def _():
            old, size = a(0), a(1)
            new = self.alloc(size, fill=JUNK)
            if old:
                if old not in self.live:
                    raise Failed(f"realloc of {old:#x}, which malloc never gave")
                self.mem.mem_write(new, bytes(self.mem.mem_read(old, min(size, self.live.pop(old)))))
            return new

        @standin("_free")
        def _():
            p = a(0)
            if p and self.live.pop(p, None) is None:
                raise Failed(f"free of {p:#x}, which is not a live block of malloc's")
            return None

        @standin("_bzero", "___bzero")
        def _():
            self.mem.mem_write(a(0), bytes(a(1)))

        @standin("_memset_pattern16")
        def _():
            pattern = bytes(self.mem.mem_read(a(1), 16))
            n = a(2)
            self.mem.mem_write(a(0), (pattern * (n // 16 + 1))[:n])

        @standin("_memchr")
        def _():
            p, c, n = a(0), a(1) & 0xFF, a(2)
            k = bytes(self.mem.mem_read(p, n)).find(bytes([c]))
            return p + k if k >= 0 else 0

        @standin("___maskrune")
        def _():
            c = signed32(a(0))
            return self.runetype[c] & a(1) if 0 <= c < 256 else 0

        @standin("_strlen")
        def _():
            return len(self.cstr(a(0)).encode("latin-1"))

        def compare(x, y):
            return (x > y) - (x < y)

        @standin("_strcmp")
        def _():
            return compare(self.cstr(a(0)).encode("latin-1"), self.cstr(a(1)).encode("latin-1"))

        @standin("_strncmp")
        def _():
            n = a(2)
            return compare(self.cstr(a(0)).encode("latin-1")[:n], self.cstr(a(1)).encode("latin-1")[:n])

        @standin("_strdup")
        def _():
            return self.strdup_text(self.cstr(a(0)))

        @standin("_snprintf")
        def _():
            buf, size = a(0), a(1)
            text = c_format(self.cstr(a(2)), cpu.varargs(3), self.cstr).encode("latin-1")
            if size:
                self.mem.mem_write(buf, text[:size - 1] + b"\0")
            return len(text)

        @standin("_ldexp")
        def _():
            x = struct.unpack("<d", struct.pack("<Q", cpu.float_arg(0)))[0]
            cpu.set_return_float(struct.unpack("<Q", struct.pack("<d", math.ldexp(x, signed32(a(0)))))[0])

        # libSystem: what the C++ runtime would use on one thread.
        @standin("_pthread_mutex_lock", "_pthread_mutex_unlock", "_pthread_cond_broadcast")
        def _():
            return 0

        @standin("_pthread_key_create")
        def _():
            key = len(self.keys) + 1
            self.keys[key] = 0
            self.w64(a(0), key)
            return 0

        @standin("_pthread_getspecific")
        def _():
            return self.keys.get(a(0), 0)

        @standin("_pthread_setspecific")
        def _():
            self.keys[a(0)] = a(1)
            return 0

        # Pd.
        @standin("_gensym")
        def _():
            return self.gensym_text(self.cstr(a(0)))

        @standin("_sys_getversion")
        def _():
            for k, v in enumerate((tuple(self.pd_version) + (0, 0, 0))[:3]):
                if a(k):
                    self.w32(a(k), v)

        @standin("_class_new", "_class_new64")
        def _():
            name = self.cstr(self.u64(a(0)))
            wanted = "_class_new64" if self.floatsize == 64 else "_class_new"
            called = self.stub_names[(self.pc() - STUBS) // 16]
            if called != wanted:
                raise Failed(f"a file for Pd with {self.floatsize}-bit floats calls {called}")
            args, va = [signed32(a(5))], cpu.varargs(6)
            while args[-1] != A_NULL:
                args.append(signed32(va.int()))
            cls = self.alloc(64)
            self.classes.append({"name": name, "new": a(1), "free": a(2), "size": a(3),
                                 "flags": signed32(a(4)), "args": args[:-1], "addr": cls})
            return cls

        @standin("_class_addmethod")
        def _():
            sel = self.cstr(self.u64(a(2)))
            args, va = [signed32(a(3))], cpu.varargs(4)
            while args[-1] != A_NULL:
                args.append(signed32(va.int()))
            self.methods[sel] = (a(1), args[:-1])

        @standin("_class_addanything")
        def _():
            self.methods[None] = (a(1), [A_GIMME])

        @standin("_pd_new")
        def _():
            cls = next(c for c in self.classes if c["addr"] == a(0))
            x = self.alloc(cls["size"])
            self.w64(x, a(0))
            return x

        @standin("_inlet_new")
        def _():
            self.inlets += 1
            return self.alloc(32)

        @standin("_outlet_new")
        def _():
            self.outlets.append("signal" if a(1) == self.s_signal else "control")
            return self.alloc(32)

        @standin("_outlet_anything")
        def _():
            pass  # replies to queries, which this run does not send

        @standin("_atom_getfloat")
        def _():
            atom = a(0)
            value = struct.unpack(self.tf, self.mem.mem_read(atom + 8, self.tf_size))[0] \
                if self.u32(atom) == A_FLOAT else 0.0
            cpu.set_return_float(struct.unpack("<Q" if self.floatsize == 64 else "<I",
                                               struct.pack(self.tf, value))[0])

        @standin("_signal_setmultiout")
        def _():
            # Pd keeps a signal of the channel count asked for and replaces
            # any other by a new one of that count.
            at, nchans = a(0), signed32(a(1))
            sig = self.u64(at)
            if nchans < 1:
                raise Failed(f"signal_setmultiout with {nchans} channels")
            if self.u32(sig + 16 + self.tf_size) != nchans:
                sr = struct.unpack(self.tf, self.mem.mem_read(sig + 16, self.tf_size))[0]
                self.w64(at, self.signal(self.u32(sig), sr, nchans=nchans)[0])

        @standin("_dsp_add")
        def _():
            fn, n = a(0), signed32(a(1))
            va = cpu.varargs(2)
            w = self.alloc(8 * (n + 1))
            self.w64(w, fn)
            for k in range(n):
                self.w64(w + 8 * (k + 1), va.int())
            self.chain.append((fn, w, n))

        @standin("_post")
        def _():
            self.console.append(c_format(self.cstr(a(0)), cpu.varargs(1), self.cstr))

        @standin("_pd_error")
        def _():
            self.console.append("error: " + c_format(self.cstr(a(1)), cpu.varargs(2), self.cstr))

        return h

    # Pd's side of the object.
    def init(self):
        """Runs the file's initialisers as dyld does, in order."""
        for addr, size in self.image.init_sections:
            for k in range(size // 8):
                self.run(self.u64(IMAGE + addr + 8 * k), 0, 0, 0, 0)

    def setup(self):
        self.run(IMAGE + self.image.export(macos.SETUP))

    def atoms(self, items):
        """A t_atom array of floats and symbols."""
        size = 16  # a_type, then the word: a pointer or t_float
        p = self.alloc(size * max(len(items), 1))
        for k, item in enumerate(items):
            if isinstance(item, str):
                self.w32(p + size * k, A_SYMBOL)
                self.w64(p + size * k + 8, self.gensym_text(item))
            else:
                self.w32(p + size * k, A_FLOAT)
                self.mem.mem_write(p + size * k + 8, struct.pack(self.tf, item))
        return p

    def create(self, name, args=()):
        cls = next(c for c in self.classes if c["name"] == name)
        if cls["args"] != [A_GIMME]:
            raise Failed(f"{name} takes {cls['args']}, not A_GIMME")
        return self.run(cls["new"], self.gensym_text(name), len(args), self.atoms(list(args)))

    def send(self, x, selector, args):
        """A message as Pd delivers one the class has no method of its own for."""
        if selector in self.methods and self.methods[selector][1] != [A_GIMME]:
            raise Failed(f"the message {selector} has a method of its own here")
        fn, _ = self.methods[None]
        self.run(fn, x, self.gensym_text(selector), len(args), self.atoms(list(args)))

    def signal(self, n, sr, vec=None, nchans=1):
        """A t_signal of nchans channels of n samples at rate sr, as Pd 0.55
        lays it out: s_n, s_vec (the channels one after another), s_sr,
        s_nchans, then Pd's own bookkeeping."""
        if vec is None:
            vec = self.alloc(n * nchans * self.tf_size)
        s = self.alloc(96)
        self.w32(s, n)
        self.w64(s + 8, vec)
        self.mem.mem_write(s + 16, struct.pack(self.tf, sr))
        self.w32(s + 16 + self.tf_size, nchans)
        return s, vec


def read_wav(path):
    """The samples of a mono 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failed(f"{path} is not a WAV file")
    i, fmt = 12, None
    while i + 8 <= len(data):
        cid, size = data[i:i + 4], struct.unpack_from("<I", data, i + 4)[0]
        body = data[i + 8:i + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif cid == b"data":
            if not fmt or fmt[0] not in (3, 0xFFFE) or fmt[1] != 1 or fmt[5] != 32:
                raise Failed(f"{path} is not mono 32-bit float")
            return list(struct.unpack(f"<{len(body) // 4}f", body)), fmt[2]
        i += 8 + size + (size & 1)
    raise Failed(f"{path} has no samples")


def schedule(patch, obj="z_varmo~"):
    """[(milliseconds, selector, [atoms])] of the messages that a patch sends
    into the object's left inlet: message boxes connected there, each sent
    at logical time 0 or, when a [del N] triggers it, N milliseconds later."""
    boxes, links = [], []
    for rec in re.split(r"(?<!\\);\s*", patch):
        words = rec.split()
        if len(words) < 2 or words[0] != "#X":
            continue
        if words[1] == "connect":
            links.append(tuple(int(w) for w in words[2:6]))
        elif words[1] in ("obj", "msg", "text", "floatatom", "symbolatom", "listbox"):
            boxes.append((words[1], words[4:]))
    target = [k for k, (kind, w) in enumerate(boxes) if kind == "obj" and w[:1] == [obj]]
    if len(target) != 1:
        raise Failed(f"the patch has {len(target)} {obj} objects, not one")
    out = []
    for src, _, dst, inlet in links:
        if dst != target[0] or inlet != 0:
            continue
        kind, words = boxes[src]
        if kind != "msg":
            raise Failed(f"a {kind} box sends into {obj}: only message boxes are read here")
        at = 0
        for s2, _, d2, _ in links:
            if d2 == src and boxes[s2][0] == "obj" and boxes[s2][1][:1] in (["del"], ["delay"]):
                at = float(boxes[s2][1][1])
        text = " ".join(words)
        if "\\;" in text:
            raise Failed("a message box with a ; sends into the object")
        for part in text.split("\\,"):
            atoms = []
            for w in part.split():
                try:
                    atoms.append(float(w))
                except ValueError:
                    atoms.append(w)
            if atoms:
                if not isinstance(atoms[0], str):
                    raise Failed("a message box sends a number into the object")
                out.append((at, atoms[0], atoms[1:]))
    return sorted(out, key=lambda m: m[0])


def block_of(ms, rate):
    """The first block whose output a message at `ms` milliseconds affects:
    Pd runs the clocks due before the end of a block's time, then the block."""
    return math.floor(Fraction(str(ms)) * rate / (1000 * BLOCK))


def render(data, arch, floatsize, pd_version, messages, samples, rate, channels=1):
    """The object's output for the input samples, and what the run saw.
    With several channels (Pd 0.54 and later) the input signal carries the
    samples in its first channel, negated in the second, and so on; every
    output channel must be the first one, negated likewise, and the first
    one is returned."""
    if channels > 1 and pd_version < (0, 54):
        raise Failed(f"Pd {pd_version} has no multichannel signals")
    parts, problems = macos.slices(data)
    if arch not in parts:
        raise Failed(f"no {arch} slice: {problems}")
    p = Process(parts[arch][2], arch, floatsize, pd_version)
    p.init()
    p.setup()
    classes = [c["name"] for c in p.classes]
    if classes != ["z_varmo~"] or "dsp" not in p.methods or None not in p.methods:
        raise Failed(f"the setup made the classes {classes} with methods {sorted(map(str, p.methods))}")
    want_flags = 0x10 if pd_version >= (0, 54) else 0
    if p.classes[0]["flags"] != want_flags:
        raise Failed(f"the class has the flags {p.classes[0]['flags']:#x} in Pd {pd_version}, not {want_flags:#x}")
    x = p.create("z_varmo~")
    if p.inlets != 1 or p.outlets != ["control", "signal"]:
        raise Failed(f"the object made {p.inlets} inlets and the outlets {p.outlets}")
    pending = list(messages)
    while pending and pending[0][0] == 0:
        _, sel, args = pending.pop(0)
        p.send(x, sel, args)
    # The left inlet's own signal (nothing connected: zeros), the signal
    # into the right one and the outlet's. One channel's output gets the
    # input's vector, which Pd hands on once the input has no further
    # reader, so the object works in place; several channels' output is the
    # object's to ask for.
    left, _ = p.signal(BLOCK, rate)
    right, vec = p.signal(BLOCK, rate, nchans=channels)
    out, _ = p.signal(BLOCK, rate, vec if channels == 1 else None)
    sp = p.alloc(24)
    for k, s in enumerate((left, right, out)):
        p.w64(sp + 8 * k, s)
    dsp_fn, dsp_args = p.methods["dsp"]
    if dsp_args != [A_CANT]:
        raise Failed(f"the dsp method takes {dsp_args}, not A_CANT")
    p.run(dsp_fn, x, sp)
    if len(p.chain) != 1:
        raise Failed(f"the DSP start added {len(p.chain)} routines to the chain, not one")
    fn, w, n = p.chain[0]
    out = p.u64(sp + 16)
    out_vec, out_chans = p.u64(out + 8), p.u32(out + 16 + p.tf_size)
    if out_chans != channels:
        raise Failed(f"the DSP start made an output of {out_chans} channels for {channels}")
    fmt = f"<{BLOCK * channels}{'f' if floatsize == 32 else 'd'}"
    result = []
    p.in_perform = True
    for start in range(0, len(samples), BLOCK):
        k = start // BLOCK
        while pending and block_of(pending[0][0], rate) <= k:
            _, sel, args = pending.pop(0)
            p.in_perform = False
            p.send(x, sel, args)
            p.in_perform = True
        block = samples[start:start + BLOCK]
        block += [0.0] * (BLOCK - len(block))
        p.mem.mem_write(vec, struct.pack(fmt, *[-v if c % 2 else v for c in range(channels) for v in block]))
        if p.run(fn, w) != w + 8 * (n + 1):
            raise Failed("the perform routine did not return the end of its arguments")
        got = struct.unpack(fmt, p.mem.mem_read(out_vec, BLOCK * channels * p.tf_size))
        first = list(got[:BLOCK])
        for c in range(1, channels):
            if list(got[c * BLOCK:(c + 1) * BLOCK]) != [-v if c % 2 else v for v in first]:
                raise Failed(f"channel {c + 1} of block {k} is not the first channel's output"
                             f"{', negated' if c % 2 else ''}")
        result += first[:len(samples) - start]
    errors = [line for line in p.console if line.startswith("error: ")]
    if errors:
        raise Failed(f"the object printed {errors}")
    if p.perform_calls:
        raise Failed(f"the perform routine called {sorted(set(p.perform_calls))}")
    if floatsize == 64:
        narrowed = [struct.unpack("<f", struct.pack("<f", v))[0] for v in result]
        if narrowed != result:
            raise Failed("a double-precision output sample is no float")
    return result, p


def variants(floatsize):
    """(Pd version, channels) of the emulated runs of a file: Pd 0.55 with a
    one-channel and a two-channel signal and, in single precision, Pd 0.53."""
    return [("0.55", 1), ("0.53", 1), ("0.55", 2)] if floatsize == 32 else [("0.55", 1), ("0.55", 2)]


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="macemu.py", description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("render", help="run one slice of a universal plug-in file over an input")
    r.add_argument("--arch", choices=("arm64", "x86_64"), required=True)
    r.add_argument("--float", type=int, choices=(32, 64), required=True, dest="floatsize")
    r.add_argument("--pd", default="0.55", help="the Pd version the emulated Pd says it is")
    r.add_argument("--patch", required=True)
    r.add_argument("--input", required=True)
    r.add_argument("--rate", type=int, required=True)
    r.add_argument("--channels", type=int, default=1,
                   help="channels of the input signal (the input, then negated, ...); the first is written")
    r.add_argument("--out", required=True)
    r.add_argument("file")
    args = ap.parse_args(argv)
    version = tuple(int(v) for v in args.pd.split("."))
    with open(args.file, "rb") as f:
        data = f.read()
    with open(args.patch, encoding="latin-1") as f:
        messages = schedule(f.read())
    if uc is None:
        print(f"FAIL: {sys.executable} cannot import unicorn ({UNICORN_ERROR}); the emulator runs in {UNICORN_PYTHON}, "
              "with Debian's python3-unicorn (scripts/deps.sh need_unicorn)")
        return 1
    samples, _ = read_wav(args.input)
    try:
        out, p = render(data, args.arch, args.floatsize, version, messages, samples, args.rate, args.channels)
    except Failed as e:
        print(f"FAIL {os.path.basename(args.file)} {args.arch}: {e}")
        return 1
    patches.write_wav(args.out, out, args.rate)
    print(f"{os.path.basename(args.file)} {args.arch} in Pd {args.pd} ({args.floatsize}-bit floats, "
          f"{args.channels} channels): {len(out)} samples at {args.rate} Hz, {len(messages)} messages, "
          f"{len(p.bound)} imports bound, console: {' | '.join(p.console)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
