"""The plug-in for each target of cmake/targets.txt, from the one build
description (build-platforms-TARGET/), gathered in build-platforms/z_varmo~/;
and the folder from which each host loads its target's file. Every file is
built against Pd 0.55's header (kinds.pd_include); the single-precision
ones keep working in Pd 0.53."""
import glob
import os
import shutil
import subprocess
import tempfile

import kinds
from util import ROOT, zig_defines, zig_paths

OUT = os.path.join(ROOT, "build-platforms")
GATHERED = os.path.join(OUT, "z_varmo~")
HELP = os.path.join(ROOT, "pd", "help", "z_varmo~-help.pd")
WAVTOOL = os.path.join(ROOT, "build", "tests", "pd", "wavtool")


def copy_atomic(src, dest):
    """Copies SRC to DEST so that a reader sees either file whole."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(dest), prefix=".tmp.")
    os.close(fd)
    shutil.copy(src, tmp)
    os.replace(tmp, dest)


def uses_zig(target):
    """Whether TARGET's toolchain file builds with Zig's compiler, which the
    build must be told the place of (cmake/toolchains/zig.cmake)."""
    if not target.toolchain:
        return False
    with open(os.path.join(ROOT, "cmake", "toolchains", f"{target.toolchain}.cmake")) as f:
        return "ZV_ZIG" in f.read()


def build_needs(targets):
    """The scripts/deps.sh functions that building TARGETS needs beyond the
    cross compilers: Zig for the targets whose toolchain uses it, Emscripten
    and the rest of need_web for the web target."""
    return (["need_zig"] if any(uses_zig(t) for t in targets) else []) + \
        (["need_web"] if any(t.system == "emscripten" for t in targets) else [])


def build(tables, target, report, jobs=4):
    """Builds TARGET with its CMake toolchain (told where Zig is, if it uses
    it; the web target where libpd for wasm, which it brings up first, and
    GoogleTest's source are)."""
    extra = zig_defines(zig_paths()) if uses_zig(target) else []
    if target.system == "emscripten":
        extra += [f"-DZV_LIBPD_WASM_DIR={kinds.libpd_wasm(tables, target)}",
                  f"-DZV_GTEST_SOURCE_DIR={kinds.GTEST_SOURCE}"]
    return cmake_build(tables, target, report, extra=extra, jobs=jobs)


def cmake_build(tables, target, report, extra=(), jobs=4):
    """Configures (with the cmake options EXTRA besides the table's) and builds
    TARGET (its log stays in its build folder), gathers its file, and checks
    that the build compiled the record layout check."""
    args = ["-DCMAKE_BUILD_TYPE=Release", "-DZV_BUILD_TESTS=OFF", "-DZV_BUILD_BENCH=OFF",
            f"-DZV_PD_INCLUDE_DIR={kinds.pd_include()}", f"-DZV_PD_FLOATSIZE={target.float}"] + list(extra)
    if target.toolchain:
        args.append(f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchains/{target.toolchain}.cmake")
    if target.system == "windows":
        # A Windows plug-in links against the import library of its host's pd.dll.
        args.append(f"-DZV_PD_IMPORT_LIB={kinds.import_lib_of(tables, target).import_lib()}")
    d = target.build_dir
    os.makedirs(d, exist_ok=True)
    logp = os.path.join(d, "build.log")
    with open(logp, "w") as log:
        ok = subprocess.run(["cmake", "-S", ROOT, "-B", d] + args, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL).returncode == 0 and \
            subprocess.run(["cmake", "--build", d, f"-j{jobs}"], stdout=log, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL).returncode == 0
    if not ok or not os.path.exists(target.built_file):
        tail = open(logp).read().splitlines()[-40:]
        report.failed(f"{target.name}: the build made no {target.file} (log: {logp})", tail)
        return
    os.makedirs(GATHERED, exist_ok=True)
    copy_atomic(target.built_file, os.path.join(GATHERED, target.file))
    copy_atomic(HELP, os.path.join(GATHERED, os.path.basename(HELP)))
    # The build compiles the record layout check (static assertions) for the target.
    layout = [f for f in glob.glob(os.path.join(d, "CMakeFiles/zv_record_layout.dir/**/record_layout.cpp.o*"),
                                   recursive=True) if not f.endswith(".d")]
    report.check(bool(layout), f"{target.name}: {target.file} built, record layout checked" if layout
                 else f"{target.name}: the record layout check was not compiled")


def plugin_folder(tables, host):
    """A folder holding only HOST's target's file: a test then shows that
    this very file loads there. Made afresh when the built file changed."""
    target = tables.target_of(host)
    src = target.built_file
    if not os.path.exists(src):
        raise kinds.HostError(f"{target.name} is not built: no {src}")
    d = os.path.join(OUT, "load", host.name)
    dest = os.path.join(d, target.file)
    os.makedirs(os.path.dirname(d), exist_ok=True)
    with kinds.Locked(d + ".lock"):
        if not (os.path.exists(dest) and os.listdir(d) == [os.path.basename(dest)] and
                kinds.file_digest(dest) == kinds.file_digest(src)):
            _replace_folder(d, src, os.path.basename(dest), host)
    return d


def _replace_folder(d, src, name, host):
    tmp = tempfile.mkdtemp(dir=os.path.dirname(d), prefix=f".{host.name}.")
    shutil.copy(src, os.path.join(tmp, name))
    old = d + ".old." + os.path.basename(tmp)
    if os.path.exists(d):
        os.rename(d, old)
    os.rename(tmp, d)
    shutil.rmtree(old, ignore_errors=True)
