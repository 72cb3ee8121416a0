#!/usr/bin/env python3
"""Pd hosts built from a Pd source tarball (the whole tree of a release, as
../shared/sources/ holds it), each into a folder of its own:

    linux    src/makefile.gnu, natively for amd64 and with the Linux cross
             compilers for i386, arm64 and armv7; double precision with
             MORECFLAGS=-DPD_FLOATSIZE=64 (beside OLD_C_FLAGS). The program is bin/pd.
    windows  single precision with src/makefile.mingw (bin/pd.com, bin/pd.dll,
             import library src/pd.a); double precision as Pd's own release is
             made, with autotools and --with-floatsize=64, which names the
             files pd64 (src/pd64.com, src/pd64.dll, import library
             src/pd64.lib). libwinpthread-1.dll goes beside the DLL.

A build is done once: FOLDER/.ok records what was built from what (the
tarball's digest, the compiler, the commands); a build whose record differs
is thrown away and done again. Builds of one folder are serialised by the
lock file FOLDER.lock. The hosts of kind pdsource in cmake/hosts.txt are
built here (scripts/zvrun/kinds.py).

    python3 scripts/zvrun/pdsource.py build SYSTEM-MACHINE-FLOAT FOLDER --tarball FILE [-j N]
        installs what the build needs (scripts/deps.sh), builds (when
        needed) and prints the program to run and, for Windows,
        the import library a plug-in links against, one a line

SYSTEM is linux or windows, MACHINE Pd's name of the machine (amd64, i386,
arm64, armv7), FLOAT 32 or 64. FILE is a tarball that the source column of
cmake/hosts.txt names, in the folder of source tarballs (tables.sources_dir:
$ZV_SOURCES, by default shared/sources beside the checkout or the repository
it came from)."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tarfile

import tables
from tables import TableError, sources_dir
from util import HostError, Locked, deps, file_digest, log, native_arch, sh


# The hosts run with -noaudio: ALSA's headers for every architecture would
# add nothing, so Linux Pd is built with OSS alone (kernel headers only).
LINUX_MAKE = ["make", "-f", "makefile.gnu", "ALSA=false"]
# GCC 14 (Debian 13) makes errors of what the C of older Pd releases does
# (Pd 0.54's m_obj.c, Pd 0.53's portmidi): warnings again, as with GCC 12.
OLD_C_FLAGS = "-Wno-error=incompatible-pointer-types -Wno-error=implicit-function-declaration -Wno-error=int-conversion"
# Pd's default ARCH_CFLAGS name ASIO (whose SDK is not in the source) and the
# Tk shell; portaudio is built with its WASAPI host API, Pd's own MMIO beside it.
MINGW_CFLAGS = ("-DPD -DPD_INTERNAL -DWINVER=0x0502 -DPA_USE_WASAPI -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO"
                " -mms-bitfields")
# Without --disable-jack configure finds the build machine's JACK header and
# fails; the localisations need gettext and nothing here reads them.
AUTOTOOLS_CONFIGURE = ["--disable-asio", "--disable-jack", "--disable-locales", "--with-floatsize=64"]


def compiler_version(cc):
    try:
        r = subprocess.run([cc, "--version"], capture_output=True, text=True)
    except FileNotFoundError:
        raise HostError(f"no compiler {cc}: scripts/deps.sh need_cross installs the cross compilers") from None
    if r.returncode != 0:
        raise HostError(f"{cc} --version failed")
    return r.stdout.splitlines()[0]


def extract(tarball, dest):
    """Unpacks TARBALL's single top folder as DEST (replaced if there)."""
    parent = os.path.dirname(os.path.abspath(dest))
    os.makedirs(parent, exist_ok=True)
    tmp = dest + ".unpack"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    try:
        with tarfile.open(tarball) as t:
            if hasattr(tarfile, "data_filter"):
                t.extractall(tmp, filter="data")
            else:
                t.extractall(tmp)
        tops = os.listdir(tmp)
        if len(tops) != 1 or not os.path.isdir(os.path.join(tmp, tops[0])):
            raise HostError(f"{tarball}: expected one top folder, found {' '.join(sorted(tops))}")
        shutil.rmtree(dest, ignore_errors=True)
        os.rename(os.path.join(tmp, tops[0]), dest)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def pthread_dll(triplet):
    """The mingw compilers' libwinpthread-1.dll, which Pd's DLL needs beside it."""
    found = sorted(glob.glob(f"/usr/{triplet}/lib/libwinpthread-1.dll") +
                   glob.glob(f"/usr/lib/gcc/{triplet}/**/libwinpthread-1.dll", recursive=True))
    if not found:
        raise HostError(f"libwinpthread-1.dll of {triplet} not found")
    return found[0]


def machine_row(name):
    """The machine NAME as cmake/machines.txt has it."""
    try:
        return tables.machine(name)
    except TableError as e:
        raise HostError(str(e)) from None


def recipe(system, machine, floatsize):
    """What the build of SYSTEM-MACHINE-FLOAT runs: (compiler, steps, program,
    import library, DLL folder), each step a (folder in the tree, command);
    paths relative to the tree. A make runs with the number of jobs added."""
    m = machine_row(machine)
    if system == "linux":
        # The build machine's own compiler for its own machine, else the cross compiler.
        cc = "gcc" if m.debian == native_arch() else f"{m.linux}-gcc"
        cmd = LINUX_MAKE + [f"CC={cc}", f"MORECFLAGS={OLD_C_FLAGS}" + (" -DPD_FLOATSIZE=64" if floatsize == 64 else "")]
        return cc, [("src", cmd + ["pd"])], "bin/pd", None, None
    if system == "windows":
        if not m.windows:
            raise HostError(f"no mingw compiler for machine {machine}")
        h = m.windows
        cc = f"{h}-gcc"
        if floatsize == 32:
            mk = ["make", "-f", "makefile.mingw", f"CC={cc}", f"CXX={h}-g++", f"WINDRES={h}-windres", "ASIOSRC=",
                  f"ARCH_CFLAGS={MINGW_CFLAGS}"]
            # pd.com links against the import library that the link of pd.dll
            # makes, which the makefile does not say: pd.dll first. Then the
            # rest with pd.dll taken as made (-o): it depends on the folder
            # bin/, which each program put there makes newer, and would be
            # linked again while the programs read its import library.
            steps = [("src", ["touch", "makefile.dependencies"]), ("src", mk + ["../bin/pd.dll"]),
                     ("src", mk + ["-o", "../bin/pd.dll"])]
            return cc, steps, "bin/pd.com", "src/pd.a", "bin"
        steps = [(".", ["./autogen.sh"]), (".", ["./configure", f"--host={h}"] + AUTOTOOLS_CONFIGURE),
                 (".", ["make"])]
        return cc, steps, "src/pd64.com", "src/pd64.lib", "src"
    raise HostError(f"no build for system {system} (systems: linux windows)")


def _check(system, machine, floatsize):
    if floatsize not in (32, 64):
        raise HostError(f"float size {floatsize}: 32 or 64")
    recipe(system, machine, floatsize)


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def _write(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)


def _clear(folder):
    """Removes what a build made in FOLDER (nothing else is touched)."""
    for p in [os.path.join(folder, n) for n in ("pd", ".ok")] + glob.glob(os.path.join(folder, "build-*.log")):
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)


def build(tarball, folder, system, machine, floatsize, jobs=4):
    """Builds the Pd of TARBALL for SYSTEM (linux, windows), MACHINE (Pd's
    name: amd64, i386, arm64, armv7) and FLOATSIZE (32, 64) into FOLDER,
    unless the build recorded there is this one. Returns (program, import
    library or None), absolute paths."""
    floatsize = int(floatsize)
    _check(system, machine, floatsize)
    if not os.path.isfile(tarball):
        raise HostError(f"no Pd source {tarball}")
    folder = os.path.abspath(folder)
    tree = os.path.join(folder, "pd")
    cc, steps, program, implib, dll_dir = recipe(system, machine, floatsize)
    stamp = "".join([f"source {os.path.basename(tarball)} sha256 {file_digest(tarball)}\n",
                     f"host {system}-{machine}-{floatsize}\n", f"compiler {compiler_version(cc)}\n"] +
                    [f"step {d}: {' '.join(c)}\n" for d, c in steps])
    if dll_dir:
        stamp += f"copy {pthread_dll(machine_row(machine).windows)} to {dll_dir}\n"
    wanted = [os.path.join(tree, p) for p in (program, implib) if p]
    ok = os.path.join(folder, ".ok")
    os.makedirs(folder, exist_ok=True)
    with Locked(folder + ".lock"):
        if _read(ok) == stamp and all(os.path.exists(p) for p in wanted):
            return wanted[0], (wanted[1] if implib else None)
        log(f"building Pd {system}-{machine}-{floatsize} from {os.path.basename(tarball)} in {folder}")
        _clear(folder)
        extract(tarball, tree)
        # A build for another machine must not take the build machine's flags.
        env = {k: v for k, v in os.environ.items() if k not in ("CC", "CXX", "CFLAGS", "CPPFLAGS", "LDFLAGS", "LIBS")}
        for i, (d, cmd) in enumerate(steps, 1):
            if cmd[0] == "make":
                cmd = cmd[:1] + [f"-j{jobs}"] + cmd[1:]
            sh(cmd, log_path=os.path.join(folder, f"build-{i}.log"), cwd=os.path.join(tree, d), env=env)
        if dll_dir:
            shutil.copy(pthread_dll(machine_row(machine).windows), os.path.join(tree, dll_dir))
        for p in wanted:
            if not os.path.exists(p):
                raise HostError(f"the build left no {p} (logs: {folder}/build-*.log)")
        _write(ok, stamp)
    return wanted[0], (wanted[1] if implib else None)


def parse_kind(kind):
    """SYSTEM-MACHINE-FLOAT, e.g. windows-amd64-64."""
    parts = kind.split("-")
    if len(parts) != 3 or not parts[2].isdigit():
        raise HostError(f"{kind}: SYSTEM-MACHINE-FLOAT, e.g. linux-amd64-32 or windows-i386-64")
    return parts[0], parts[1], int(parts[2])


def main(argv):
    ap = argparse.ArgumentParser(prog="pdsource.py", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="build a Pd host, print its program (and import library)")
    b.add_argument("kind", help="SYSTEM-MACHINE-FLOAT, e.g. linux-arm64-64")
    b.add_argument("folder")
    b.add_argument("--tarball", required=True, help="Pd's source tarball (a file name: in the folder of source tarballs)")
    b.add_argument("-j", "--jobs", type=int, default=4)
    a = ap.parse_args(argv)
    try:
        kind = parse_kind(a.kind)
        deps("need_base", "need_pdsource", *(["need_cross"] if kind[:2] != ("linux", "amd64") else []))
        tarball = a.tarball if os.sep in a.tarball else os.path.join(sources_dir(), a.tarball)
        prog, lib = build(tarball, a.folder, *kind, jobs=a.jobs)
        print(prog)
        if lib:
            print(lib)
    except (HostError, subprocess.CalledProcessError) as e:
        log(str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
