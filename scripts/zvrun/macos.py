"""The macOS files: a check of their structure, since no Mac runs them here.

A universal plug-in file for Pd on macOS must hold an x86-64 and an arm64
slice, each aligned to its page size in the file, and each slice must be a
Mach-O bundle for macOS 11.0 that links libSystem alone, exports the setup
function alone, leaves undefined only what Pd's m_pd.h declares (bound by
name at load, from the loading Pd) or libSystem provides, takes
signal_setmultiout as a weak reference (Pd before 0.54 lacks it), and, on
arm64, carries a code signature whose every page hash is right: an arm64 Mac
refuses to run unsigned code, and one wrong hash kills the loading Pd.

    python3 scripts/zvrun/macos.py check --header M_PD_H [--libsystem TBD] FILE...
    python3 scripts/zvrun/macos.py arithmetic --zig ZIG --zig-cache DIR --llvm-bin DIR --pd-include DIR --out DIR [--threads N]

prints a PASS or FAIL line per file (with each problem found) and exits 1
if a file fails. TBD is the libSystem stub the files were linked against
(Zig's lib/libc/darwin/libSystem.11.tbd); without it the symbols bound to
libSystem are taken as its without a look at its list.

The hosts of kind macos in cmake/hosts.txt run these checks as their cases
(scripts/zvrun/macoscheck.py), standing in for a Mac that no Pd here can be.

The arithmetic of the macOS files is checked where it can run: the
processor built by the same compiler with the same flags for Linux, x86-64
here and arm64 (Apple's M1 instruction set) under qemu, must pass the
processor's tests and give the render hash and the hashes of the cosine and
the power over every argument that the build of the system's compiler gives
(whose exhaustive test proves those functions right). `arithmetic` builds
the three into DIR and prints a PASS or FAIL line for each comparison.
"""

import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report as report_mod  # noqa: E402
from util import ROOT, zig_defines, zig_paths  # noqa: E402,F401

SETUP = "_z_varmo_tilde_setup"
WEAK = ("_signal_setmultiout",)
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
MIN_OS = (11, 0)

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
MH_BUNDLE = 8
# CPU type: (name, page size)
CPUS = {0x01000007: ("x86_64", 4096), 0x0100000C: ("arm64", 16384)}
WANT_SLICES = ("x86_64", "arm64")

LC_SYMTAB = 0x2
LC_LOAD_DYLIB = 0xC
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
LC_REQ_DYLD = 0x80000000
LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD
LC_REEXPORT_DYLIB = 0x1F | LC_REQ_DYLD
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD
LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD
LC_LAZY_LOAD_DYLIB = 0x20
LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD
LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD
DYLIB_COMMANDS = (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LOAD_UPWARD_DYLIB, LC_LAZY_LOAD_DYLIB)
PLATFORM_MACOS = 1

N_STAB = 0xE0
N_TYPE = 0x0E
N_EXT = 0x01
N_UNDF = 0x0
N_WEAK_REF = 0x0040
DYNAMIC_LOOKUP_ORDINAL = 0xFE

BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2
BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1
EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2


class Bad(Exception):
    """A file that cannot be read as what it claims to be."""


def _leb(data, i, signed=False):
    """A LEB128 number at data[i] (unsigned, or signed) and the index after it."""
    value = shift = 0
    while True:
        if i >= len(data):
            raise Bad("a number runs past the end of its table")
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            if signed and b & 0x40:
                value -= 1 << shift
            return value, i


def _uleb(data, i):
    return _leb(data, i)


def _sleb(data, i):
    return _leb(data, i, signed=True)


def _cstr(data, i):
    end = data.find(b"\0", i)
    if end < 0:
        raise Bad("a name runs past the end of its table")
    return data[i:end].decode("latin-1"), end + 1


def _part(data, off, size, what):
    if off < 0 or size < 0 or off + size > len(data):
        raise Bad(f"{what} lies outside the file")
    return data[off:off + size]


def pd_names(header_text):
    """The functions and variables that Pd's m_pd.h declares (EXTERN)."""
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))
    names = set()
    for m in re.finditer(r"\bEXTERN\b([^;{]*);", text):
        decl = m.group(1)
        pointer = re.search(r"\(\s*\*\s*(\w+)\s*\)", decl)
        call = re.search(r"(\w+)\s*\(", decl)
        if pointer and "(" not in decl[:pointer.start()]:
            names.add(pointer.group(1))
        elif call:
            names.add(call.group(1))
        else:
            for item in decl.split(","):
                ident = re.findall(r"\w+", item.split("[")[0])
                if ident:
                    names.add(ident[-1])
    return names


def tbd_symbols(text):
    """{arch: set of symbols} that a text stub (.tbd) of a library exports,
    its re-exported libraries' included."""
    out = {}
    section = None
    targets = []
    for m in re.finditer(r"^(\S[^:\n]*):|([\w-]+):\s*\[([^\]]*)\]", text, flags=re.M):
        if m.group(1) is not None:
            section = m.group(1).strip()
            continue
        key, items = m.group(2), [s.strip().strip("'\"") for s in m.group(3).replace("\n", " ").split(",")]
        if key == "targets":
            targets = [t.split("-")[0] for t in items]
        elif section in ("exports", "reexports") and key in ("symbols", "weak-symbols", "thread-local-symbols"):
            for arch in targets:
                out.setdefault(arch, set()).update(s for s in items if s)
    return out


class Bind:
    """One pointer that dyld binds: where (segment index, offset in it), to
    what (name, library ordinal, addend), how (weak import, bind type)."""
    __slots__ = ("segment", "offset", "name", "ordinal", "addend", "weak", "type")

    def __init__(self, segment, offset, name, ordinal, addend, weak, type_):
        self.segment, self.offset, self.name, self.ordinal = segment, offset, name, ordinal
        self.addend, self.weak, self.type = addend, weak, type_


def bind_walk(ops, lazy, error):
    """Every pointer that the bind opcodes OPS bind, in order. Lazy binding
    ends each symbol with a done opcode; the other streams end at the first.
    An unknown opcode raises ERROR. The type is a pointer's (1) until an
    opcode sets it, as lazy binding never does."""
    i, seg, addr, name, ordinal, addend, flags, type_ = 0, 0, 0, None, 0, 0, 0, 1
    while i < len(ops):
        op, imm = ops[i] & 0xF0, ops[i] & 0x0F
        i += 1
        if op == 0x00:
            if lazy:
                continue
            return
        if op == 0x10:
            ordinal = imm
        elif op == 0x20:
            ordinal, i = _uleb(ops, i)
        elif op == 0x30:
            ordinal = imm - 16 if imm else 0
        elif op == 0x40:
            flags = imm
            name, i = _cstr(ops, i)
        elif op == 0x50:
            type_ = imm
        elif op == 0x60:
            addend, i = _sleb(ops, i)
        elif op == 0x70:
            seg = imm
            addr, i = _uleb(ops, i)
        elif op == 0x80:
            d, i = _uleb(ops, i)
            addr = (addr + d) & 0xFFFFFFFFFFFFFFFF
        elif op in (0x90, 0xA0, 0xB0, 0xC0):
            count, skip = 1, 0
            if op == 0xA0:
                skip, i = _uleb(ops, i)
            elif op == 0xB0:
                skip = imm * 8
            elif op == 0xC0:
                count, i = _uleb(ops, i)
                skip, i = _uleb(ops, i)
            for _ in range(count):
                yield Bind(seg, addr, name, ordinal, addend, bool(flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT), type_)
                addr = (addr + 8 + skip) & 0xFFFFFFFFFFFFFFFF
        else:
            raise error(f"unknown bind opcode {op:#x}")


class Slice:
    """What the check needs of one thin Mach-O file."""

    def __init__(self, data):
        self.data = data
        if len(data) < 32:
            raise Bad("too short for a Mach-O header")
        magic, self.cputype, _, self.filetype, ncmds, sizeofcmds, _, _ = struct.unpack_from("<8I", data)
        if magic != MH_MAGIC_64:
            raise Bad(f"not a 64-bit Mach-O file (magic {magic:#x})")
        _part(data, 32, sizeofcmds, "the load commands")
        self.commands = []
        i = 32
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<2I", data, i)
            if size < 8 or i + size > 32 + sizeofcmds:
                raise Bad("a load command overruns the load commands")
            self.commands.append((cmd, data[i:i + size]))
            i += size

    def command(self, cmd):
        found = [body for c, body in self.commands if c == cmd]
        return found[0] if found else None

    def min_os(self):
        body = self.command(LC_BUILD_VERSION)
        if body:
            platform, minos = struct.unpack_from("<2I", body, 8)
            return platform, (minos >> 16, (minos >> 8) & 0xFF)
        body = self.command(LC_VERSION_MIN_MACOSX)
        if body:
            (version,) = struct.unpack_from("<I", body, 8)
            return PLATFORM_MACOS, (version >> 16, (version >> 8) & 0xFF)
        return None, None

    def libraries(self):
        out = []
        for cmd, body in self.commands:
            if cmd in DYLIB_COMMANDS:
                (name_off,) = struct.unpack_from("<I", body, 8)
                out.append(_cstr(body, name_off)[0])
        return out

    def symbols(self):
        """[(name, n_type, n_desc)] of the symbol table, debug entries left out."""
        body = self.command(LC_SYMTAB)
        if not body:
            return []
        symoff, nsyms, stroff, strsize = struct.unpack_from("<4I", body, 8)
        table = _part(self.data, symoff, 16 * nsyms, "the symbol table")
        strings = _part(self.data, stroff, strsize, "the symbol names")
        out = []
        for k in range(nsyms):
            strx, n_type, _, n_desc, _ = struct.unpack_from("<IBBHQ", table, 16 * k)
            if n_type & N_STAB:
                continue
            out.append((_cstr(strings, strx)[0], n_type, n_desc))
        return out

    def _dyld_info(self):
        return self.command(LC_DYLD_INFO_ONLY) or self.command(LC_DYLD_INFO)

    def exports(self):
        """The names in the export trie, which is what dyld finds in the file."""
        return sorted(self.export_addresses())

    def export_addresses(self):
        """{name: address in the slice, unslid} of the export trie (None for
        a re-export, which has no address of its own)."""
        body = self.command(LC_DYLD_EXPORTS_TRIE)
        if body:
            off, size = struct.unpack_from("<2I", body, 8)
        elif self._dyld_info():
            off, size = struct.unpack_from("<2I", self._dyld_info(), 40)
        else:
            return {}
        trie = _part(self.data, off, size, "the export trie")
        found, todo, seen = {}, [(0, "")], set()
        while todo:
            node, prefix = todo.pop()
            if node in seen or node >= len(trie):
                raise Bad("the export trie is damaged")
            seen.add(node)
            terminal, i = _uleb(trie, node)
            if terminal:
                flags, j = _uleb(trie, i)
                found[prefix] = None if flags & EXPORT_SYMBOL_FLAGS_REEXPORT else _uleb(trie, j)[0]
            i += terminal
            if i >= len(trie):
                raise Bad("the export trie is damaged")
            children = trie[i]
            i += 1
            for _ in range(children):
                edge, i = _cstr(trie, i)
                child, i = _uleb(trie, i)
                todo.append((child, prefix + edge))
        return found

    def binds(self):
        """[(name, library ordinal, weak import)] that dyld binds at load or
        on first call (the bind and lazy bind opcodes)."""
        if self.command(LC_DYLD_CHAINED_FIXUPS):
            raise Bad("binds through chained fixups, which this check does not read")
        info = self._dyld_info()
        if not info:
            raise Bad("has no dyld information")
        (bind_off, bind_size, weak_off, weak_size, lazy_off, lazy_size) = struct.unpack_from("<6I", info, 16)
        return [(b.name, b.ordinal, b.weak)
                for off, size, lazy in ((bind_off, bind_size, False), (lazy_off, lazy_size, True))
                for b in bind_walk(_part(self.data, off, size, "the bind information"), lazy, Bad)]

    def signature_problems(self):
        """What is wrong with the code signature (None: there is none)."""
        body = self.command(LC_CODE_SIGNATURE)
        if not body:
            return None
        dataoff, datasize = struct.unpack_from("<2I", body, 8)
        blob = _part(self.data, dataoff, datasize, "the code signature")
        if len(blob) < 12:
            return ["the code signature is cut short"]
        magic, length, count = struct.unpack_from(">3I", blob)
        if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > len(blob) or 12 + 8 * count > len(blob):
            return [f"the code signature is no signature (magic {magic:#x})"]
        directory = None
        for k in range(count):
            slot, off = struct.unpack_from(">2I", blob, 12 + 8 * k)
            if slot == CSSLOT_CODEDIRECTORY:
                directory = off
        if directory is None or directory + 44 > len(blob):
            return ["the code signature has no code directory"]
        (magic, length, version, flags, hash_off, ident_off, n_special, n_code, code_limit,
         hash_size, hash_type, platform, page_log) = struct.unpack_from(">7I2I4B", blob, directory)
        if magic != CSMAGIC_CODEDIRECTORY:
            return [f"the code directory is damaged (magic {magic:#x})"]
        if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
            return [f"the code directory's hashes are not SHA-256 (type {hash_type}, size {hash_size})"]
        problems = []
        if code_limit != dataoff:
            problems.append(f"the signature covers {code_limit} bytes, not the {dataoff} before it")
        page = 1 << page_log if page_log else 0
        if not page or n_code != -(-code_limit // page):
            return problems + [f"the signature has {n_code} page hashes for {code_limit} bytes"]
        start = directory + hash_off
        if start + 32 * n_code > len(blob):
            return problems + ["the page hashes run past the signature"]
        wrong = [p for p in range(n_code)
                 if hashlib.sha256(self.data[p * page:min((p + 1) * page, code_limit)]).digest()
                 != blob[start + 32 * p:start + 32 * (p + 1)]]
        if wrong:
            problems.append(f"{len(wrong)} of {n_code} page hashes are wrong (pages {wrong[:5]})")
        return problems


def slices(data):
    """{arch: (offset, size, Slice)} of a universal file, and its problems."""
    if len(data) < 8:
        raise Bad("too short for a universal file")
    magic, count = struct.unpack_from(">2I", data)
    if magic != FAT_MAGIC:
        return {}, [f"not a universal file (magic {magic:#x})"]
    if 8 + 20 * count > len(data):
        raise Bad("the universal header is cut short")
    out, problems = {}, []
    for k in range(count):
        cputype, _, offset, size, align = struct.unpack_from(">5I", data, 8 + 20 * k)
        name, page = CPUS.get(cputype, (f"cpu {cputype:#x}", 0))
        if name in out:
            problems.append(f"two {name} slices")
        if offset + size > len(data):
            problems.append(f"the {name} slice runs past the end of the file")
            continue
        if align > 31 or offset % (1 << align) or (1 << align) < page:
            problems.append(f"the {name} slice at {offset} is not aligned to its page size of {page}")
        try:
            out[name] = (offset, size, Slice(data[offset:offset + size]))
        except Bad as e:
            problems.append(f"the {name} slice: {e}")
            continue
        if out[name][2].cputype != cputype:
            problems.append(f"the {name} slice holds code for cpu {out[name][2].cputype:#x}")
    spans = sorted((o, o + s) for o, s, _ in out.values())
    if any(a[1] > b[0] for a, b in zip(spans, spans[1:])):
        problems.append("slices overlap")
    for name in WANT_SLICES:
        if name not in out:
            problems.append(f"no {name} slice")
    for name in out:
        if name not in WANT_SLICES:
            problems.append(f"an unexpected {name} slice")
    return out, problems


def slice_problems(name, sl, pd, libsystem):
    """What is wrong with one slice, each problem a line."""
    p = []
    if sl.filetype != MH_BUNDLE:
        p.append(f"file type {sl.filetype}, not a bundle ({MH_BUNDLE})")
    platform, minos = sl.min_os()
    if platform != PLATFORM_MACOS or minos != MIN_OS:
        p.append(f"built for platform {platform}, macOS {minos}, not macOS {'.'.join(map(str, MIN_OS))}")
    libraries = sl.libraries()
    if libraries != [LIBSYSTEM]:
        p.append(f"links {libraries}, not {LIBSYSTEM} alone")
    exports = sl.exports()
    if exports != [SETUP]:
        p.append(f"exports {exports[:10]}, not {SETUP} alone")
    syms = sl.symbols()
    defined = sorted(n for n, t, _ in syms if t & N_EXT and t & N_TYPE != N_UNDF)
    if defined != [SETUP]:
        p.append(f"its symbol table has the external symbols {defined[:10]}, not {SETUP} alone")
    provides = libsystem.get(name, set()) if libsystem is not None else None
    libsystem_ordinal = libraries.index(LIBSYSTEM) + 1 if LIBSYSTEM in libraries else None
    undeclared, missing, elsewhere = [], [], []
    for n, t, desc in syms:
        if t & N_TYPE != N_UNDF or not t & N_EXT:
            continue
        ordinal = (desc >> 8) & 0xFF
        if ordinal == DYNAMIC_LOOKUP_ORDINAL:
            if not n.startswith("_") or n[1:] not in pd:
                undeclared.append(n)
        elif ordinal == libsystem_ordinal:
            if provides is not None and n not in provides and n != "dyld_stub_binder":
                missing.append(n)
        else:
            elsewhere.append(n)
        if n in WEAK and not desc & N_WEAK_REF:
            p.append(f"{n} is not a weak reference in the symbol table")
    binds = sl.binds()
    for n in WEAK:
        found = [b for b in binds if b[0] == n]
        if not found:
            p.append(f"{n} is never bound")
        elif not all(weak for _, _, weak in found):
            p.append(f"{n} is bound as a strong reference: Pd before 0.54 would not load the file")
        if any(o != BIND_SPECIAL_DYLIB_FLAT_LOOKUP for _, o, _ in found):
            p.append(f"{n} is bound to a library, not looked up in Pd")
    bound_undeclared = sorted({n for n, o, _ in binds if o == BIND_SPECIAL_DYLIB_FLAT_LOOKUP and n[1:] not in pd})
    bound_elsewhere = sorted({n for n, o, _ in binds if o not in (BIND_SPECIAL_DYLIB_FLAT_LOOKUP, libsystem_ordinal)})
    for names, what in ((undeclared, "looked up in Pd, but m_pd.h declares none of them"),
                        (bound_undeclared, "bound by lookup in Pd, but m_pd.h declares none of them"),
                        (missing, "taken from libSystem, which provides none of them"),
                        (elsewhere, "undefined, from a library that is neither Pd nor libSystem"),
                        (bound_elsewhere, "bound to a library that is not libSystem")):
        if names:
            p.append(f"{len(names)} symbols {what}: {' '.join(sorted(names)[:6])}")
    signature = sl.signature_problems()
    if signature is None:
        if name == "arm64":
            p.append("no code signature (an arm64 Mac runs no unsigned code)")
    else:
        p.extend(signature)
    return p


def check(data, pd, libsystem=None):
    """Every problem of a universal plug-in file, as lines (none: it passes)."""
    try:
        parts, problems = slices(data)
        for name, (_, _, sl) in sorted(parts.items()):
            if name in WANT_SLICES:
                problems += [f"{name}: {x}" for x in slice_problems(name, sl, pd, libsystem)]
    except Bad as e:
        problems = [str(e)]
    except (struct.error, IndexError, ValueError) as e:
        problems = [f"unreadable: {e}"]
    return problems


# The builds of the arithmetic check: (name, toolchain or None, what it is,
# whether it runs under an emulator).
ARITHMETIC_BUILDS = (
    ("gcc", None, "the system's compiler, x86-64", False),
    ("zig-x86_64", "zig-x86_64-linux-gnu", "Zig, x86-64 Linux", False),
    ("zig-aarch64", "zig-aarch64-linux-gnu", "Zig, arm64 Linux (M1 instructions, under qemu)", True),
)


def emulated_stride():
    """Which arguments fmath_hash takes under an emulator: every one of the
    ranges takes minutes there (9 on 2 CPUs), so by default every 16th, and
    the native reference's hash at the same stride; ZV_EMULATED_STRIDE=1
    takes every one (CI does)."""
    try:
        return max(1, int(os.environ.get("ZV_EMULATED_STRIDE", "16")))
    except ValueError:
        return 16
PROCESSOR_TESTS = ("test_processor", "test_processor_equivalence")
HASH_TOOLS = ("render_hash", "fmath_hash")


def _build(name, toolchain, zig, pd_include, out, log):
    """Configures and builds the processor's tests and hash tools; the build folder."""
    d = os.path.join(out, name)
    args = ["cmake", "-S", ROOT, "-B", d, "-DCMAKE_BUILD_TYPE=Release", "-DZV_BUILD_TESTS=ON",
            "-DZV_BUILD_BENCH=OFF", f"-DZV_PD_INCLUDE_DIR={pd_include}"]
    targets = HASH_TOOLS
    if toolchain:
        args += [f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchains/{toolchain}.cmake",
                 *zig_defines(zig)]
        targets = PROCESSOR_TESTS + HASH_TOOLS
    subprocess.run(args, stdout=log, stderr=subprocess.STDOUT, check=True)
    subprocess.run(["cmake", "--build", d, "-j4", "--target", *targets], stdout=log, stderr=subprocess.STDOUT,
                   check=True)
    return d


def _run(build_dir, program, *args, timeout=3600):
    """Runs one of the build's programs (through its emulator); (exit status, output)."""
    with open(os.path.join(build_dir, "run-prefix.txt")) as f:
        prefix = [a for a in f.read().strip().split(";") if a]
    p = subprocess.run(prefix + [os.path.join(build_dir, "tests", "processor", program), *args],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return p.returncode, p.stdout


def arithmetic(zig, pd_include, out, threads, report):
    """The arithmetic check, each comparison a line of REPORT (a report.Report);
    ZIG as zig_paths gives it."""
    os.makedirs(out, exist_ok=True)
    hashes, dirs = {}, {}
    for name, toolchain, what, emulated in ARITHMETIC_BUILDS:
        log_path = os.path.join(out, f"{name}.log")
        with open(log_path, "w") as log:
            try:
                d = _build(name, toolchain, zig, pd_include, out, log)
            except subprocess.CalledProcessError:
                report.failed(f"{what}: the build failed (log: {log_path})")
                continue
        if toolchain:
            for test in PROCESSOR_TESTS:
                rc, text = _run(d, test)
                summary = [x for x in text.splitlines() if x.startswith(("[  PASSED", "[  FAILED", "[  SKIPPED ]"))]
                report.check(rc == 0, f"{what}: {test}: {'; '.join(summary[:2])}", text.splitlines()[-30:])
        dirs[what] = d
        stride = emulated_stride() if emulated else 1
        rc, render = _run(d, "render_hash")
        rc2, fmath = _run(d, "fmath_hash", str(threads), str(stride))
        if rc or rc2:
            report.failed(f"{what}: the hash tools failed", (render + fmath).splitlines())
            continue
        lanes = [x for x in fmath.splitlines() if x.startswith("lanes ")]
        report.check(bool(lanes) and all("equal to" in x for x in lanes),
                     f"{what}: every vector build's cosine gives the scalar one's bits "
                     f"({', '.join(x.split()[1] for x in lanes)})", lanes)
        hashes[what] = (render.split()[0], " ".join(x.split()[1] for x in fmath.splitlines()[:2]), stride)
    reference = ARITHMETIC_BUILDS[0][2]
    if reference not in hashes:
        return
    for _, _, what, _ in ARITHMETIC_BUILDS[1:]:
        if what not in hashes:
            continue
        (r, f, stride), (rr, rf, _) = hashes[what], hashes[reference]
        taken = "every argument"
        if stride > 1:
            # The reference's hash over the same arguments (natively, fast).
            rf = " ".join(x.split()[1] for x in _run(dirs[reference], "fmath_hash", str(threads), str(stride))[1]
                          .splitlines()[:2])
            taken = f"every {stride}th argument"
        report.check(r == rr, f"{what}: render hash {r}, {'equal to' if r == rr else 'not'} {reference}'s {rr}")
        report.check(f == rf, f"{what}: cosine and power over {taken} {f}, "
                              f"{'equal to' if f == rf else 'not'} {reference}'s {rf}")


def check_file(path, pd, libsystem, report):
    """The structure check of one file, a line of REPORT."""
    with open(path, "rb") as f:
        problems = check(f.read(), pd, libsystem)
    report.check(not problems, f"{os.path.basename(path)}: universal (x86-64, arm64) bundles for macOS 11.0, "
                 "linking libSystem alone, exporting the setup alone, Pd's symbols from m_pd.h, "
                 "signal_setmultiout weak, arm64 signed" if not problems
                 else f"{os.path.basename(path)}: its structure:", problems)


def libsystem_stub(zig):
    """Zig's stub of libSystem for the minimum macOS version."""
    return os.path.join(os.path.dirname(zig), "lib", "libc", "darwin", f"libSystem.{MIN_OS[0]}.tbd")


# -- the build ------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(prog="macos.py", description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check", help="check the structure of universal plug-in files")
    c.add_argument("--header", required=True, help="Pd's m_pd.h")
    c.add_argument("--libsystem", help="the libSystem stub (.tbd) the files were linked against")
    c.add_argument("files", nargs="+")
    a = sub.add_parser("arithmetic", help="the processor's arithmetic, built by Zig for Linux, against the system compiler's")
    a.add_argument("--zig", required=True)
    a.add_argument("--zig-cache", required=True)
    a.add_argument("--llvm-bin", required=True, help="the folder of LLVM's programs")
    a.add_argument("--pd-include", required=True, help="the folder of Pd's m_pd.h")
    a.add_argument("--out", required=True, help="the folder for the builds")
    a.add_argument("--threads", type=int, default=os.cpu_count())
    args = ap.parse_args(argv)
    rep = report_mod.Report()
    if args.command == "arithmetic":
        arithmetic((args.zig, args.zig_cache, args.llvm_bin), args.pd_include, args.out, args.threads, rep)
        return rep.status()
    with open(args.header, encoding="latin-1") as f:
        pd = pd_names(f.read())
    libsystem = None
    if args.libsystem:
        with open(args.libsystem, encoding="latin-1") as f:
            libsystem = tbd_symbols(f.read())
    for path in args.files:
        check_file(path, pd, libsystem, rep)
    return rep.status()


if __name__ == "__main__":
    sys.exit(main())
