"""The macOS structure check (scripts/zvrun/macos.py) on a good universal file
and on copies of it, each damaged in one way that would keep it from loading
on a Mac, or from loading there the way it should:

    python3 tests/macos/test_structure_check.py FILE M_PD_H LIBSYSTEM_TBD

FILE is a universal plug-in file as the build makes it.
"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "zvrun"))
import macos  # noqa: E402

FILE = HEADER = TBD = None


def slice_of(data, arch):
    """(offset, Slice) of arch in a universal file."""
    offset, _, sl = macos.slices(bytes(data))[0][arch]
    return offset, sl


def command_offset(data, arch, cmd):
    """Where load command cmd of arch starts in the file."""
    offset, sl = slice_of(data, arch)
    i = offset + 32
    for c, body in sl.commands:
        if c == cmd:
            return i
        i += len(body)
    raise LookupError(cmd)


def replace_in(data, arch, old, new):
    """Replaces every old by new (of the same length) in the slice."""
    offset, sl = slice_of(data, arch)
    n = len(sl.data)
    part = bytes(data[offset:offset + n])
    assert old in part and len(old) == len(new)
    data[offset:offset + n] = part.replace(old, new)


def set_filetype(data):
    offset, _ = slice_of(data, "arm64")
    struct.pack_into("<I", data, offset + 12, 6)  # MH_DYLIB


def drop_arm64(data):
    struct.pack_into(">I", data, 4, 1)


def misalign_arm64(data):
    """The slices again, the arm64 one at a page of 4096 bytes that is not
    one of its own 16384."""
    src = bytes(data)
    (x_off, x_size, _), (a_off, a_size, _) = (macos.slices(src)[0][a] for a in ("x86_64", "arm64"))
    new_a = -(-(x_off + x_size) // 4096) * 4096
    if new_a % 16384 == 0:
        new_a += 4096
    out = bytearray(new_a + a_size)
    struct.pack_into(">2I", out, 0, macos.FAT_MAGIC, 2)
    struct.pack_into(">5I", out, 8, 0x01000007, 3, x_off, x_size, 12)
    struct.pack_into(">5I", out, 28, 0x0100000C, 0, new_a, a_size, 12)
    out[x_off:x_off + x_size] = src[x_off:x_off + x_size]
    out[new_a:] = src[a_off:a_off + a_size]
    data[:] = out


def min_os_10_15(data):
    i = command_offset(data, "arm64", macos.LC_BUILD_VERSION)
    struct.pack_into("<I", data, i + 12, (10 << 16) | (15 << 8))


def link_libcxx(data):
    replace_in(data, "x86_64", b"/usr/lib/libSystem.B.dylib\0", b"/usr/lib/libc++.1.dylib\0\0\0\0")


def find_in_dyld_info(data, arch, field, needle):
    """Where needle is in the part of the slice's dyld information
    whose offset and size are at field in its load command (16: the binds,
    40: the export trie)."""
    offset, sl = slice_of(data, arch)
    off, size = struct.unpack_from("<2I", sl._dyld_info(), field)
    return bytes(data).index(needle, offset + off, offset + off + size)


def unexport_setup(data):
    # The export trie's edge, not the symbol table's name.
    i = find_in_dyld_info(data, "x86_64", 40, b"z_varmo_tilde_setup\0")
    data[i + 18] = ord("q")


def undeclared_pd_symbol(data):
    replace_in(data, "x86_64", b"_pd_error\0", b"_pd_errox\0")


def libsystem_lacks(data):
    replace_in(data, "x86_64", b"_strdup\0", b"_strdux\0")


def strong_multiout_bind(data):
    # SET_SYMBOL_TRAILING_FLAGS_IMM with the weak flag, before the name.
    i = find_in_dyld_info(data, "x86_64", 16, b"_signal_setmultiout\0")
    assert data[i - 1] == 0x41
    data[i - 1] = 0x40


def strong_multiout_symtab(data):
    offset, sl = slice_of(data, "x86_64")
    body = sl.command(macos.LC_SYMTAB)
    symoff, nsyms, stroff, _ = struct.unpack_from("<4I", body, 8)
    for k in range(nsyms):
        at = offset + symoff + 16 * k
        strx, _, _, desc, _ = struct.unpack_from("<IBBHQ", data, at)
        if bytes(data[offset + stroff + strx:]).startswith(b"_signal_setmultiout\0"):
            struct.pack_into("<H", data, at + 6, desc & ~macos.N_WEAK_REF)
            return
    raise LookupError("_signal_setmultiout")


def change_code(data):
    offset, _ = slice_of(data, "arm64")
    data[offset + 0x4000 + 100] ^= 0x01


def unsign(data):
    i = command_offset(data, "arm64", macos.LC_CODE_SIGNATURE)
    struct.pack_into("<I", data, i, 0x7F)  # a command the loader does not know


def cut_short(data):
    del data[len(data) // 2:]


# (damage, what the check must say)
DAMAGES = [
    (set_filetype, "arm64: file type 6, not a bundle"),
    (drop_arm64, "no arm64 slice"),
    (misalign_arm64, "arm64 slice at"),
    (min_os_10_15, "arm64: built for platform 1, macOS (10, 15)"),
    (link_libcxx, "x86_64: links ['/usr/lib/libc++.1.dylib']"),
    (unexport_setup, "x86_64: exports ['_z_varmo_tilde_setuq']"),
    (undeclared_pd_symbol, "x86_64: 1 symbols looked up in Pd, but m_pd.h declares none of them: _pd_errox"),
    (libsystem_lacks, "x86_64: 1 symbols taken from libSystem, which provides none of them: _strdux"),
    (strong_multiout_bind, "x86_64: _signal_setmultiout is bound as a strong reference"),
    (strong_multiout_symtab, "x86_64: _signal_setmultiout is not a weak reference in the symbol table"),
    (change_code, "arm64: 1 of"),
    (unsign, "arm64: no code signature"),
    (cut_short, "runs past the end of the file"),
]


class StructureCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(FILE, "rb") as f:
            cls.good = f.read()
        with open(HEADER, encoding="latin-1") as f:
            cls.pd = macos.pd_names(f.read())
        with open(TBD, encoding="latin-1") as f:
            cls.libsystem = macos.tbd_symbols(f.read())

    def test_the_built_file_passes(self):
        self.assertEqual(macos.check(self.good, self.pd, self.libsystem), [])

    def test_each_damaged_copy_fails_for_its_damage(self):
        for damage, says in DAMAGES:
            with self.subTest(damage.__name__):
                data = bytearray(self.good)
                damage(data)
                problems = macos.check(bytes(data), self.pd, self.libsystem)
                self.assertTrue(any(says in p for p in problems), problems)

    def test_the_header_declares_what_pd_provides(self):
        # Declarations of each form in m_pd.h: a function, one under a
        # double-precision name, a variable list, a pointer to a function.
        for name in ("class_new", "class_new64", "signal_setmultiout", "s_signal", "s_bang",
                     "sys_idlehook", "pd_compatibilitylevel"):
            self.assertIn(name, self.pd)
        for name in ("int", "void", "t_symbol", "name"):
            self.assertNotIn(name, self.pd)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    FILE, HEADER, TBD = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
