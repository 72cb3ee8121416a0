#!/usr/bin/env python3
"""libpd built from its source tarball, with Pd's source tarball unpacked in
its pure-data/ folder (the Pd release that libpd's release pins), in the
forms an app builder makes of it, each into a folder of its own:

    single      one Pd instance (libpd's default build)
    multi       several Pd instances, one per thread at a time
                (MULTI=true: -DPDINSTANCE -DPDTHREADS)
    multi-tsan  multi, built with ThreadSanitizer
    multi-asan  multi, built with AddressSanitizer
    wasm        one Pd instance, compiled to WebAssembly by Debian's Emscripten
                (libpd's CMake build, as its Emscripten sample does): the static
                library alone, for the web hosts (kinds.Web)

A form's folder holds what `make install` puts there: include/libpd/
(z_libpd.h, Pd's m_pd.h, util/z_print_util.h ...), lib/libpd.so and
lib/libpd.a (the wasm form: include/libpd/z_libpd.h and m_pd.h, and
lib/libpd.a); its source tree, where it was built, stays in src/. The
sanitizer forms are built with -O1 -g instead of libpd's -O3 -ffast-math,
for readable reports.

A build is done once: FOLDER/.built records what it was built from (the
tarballs' digests, the compiler, the make command); a folder whose record
differs is built again from scratch. Builds of one folder are serialised by
the lock file FOLDER.lock. The hosts of kind libpd in cmake/hosts.txt are
built so (scripts/zvrun/kinds.py), each into its folder in the host cache.

    python3 scripts/zvrun/libpd.py [--sources DIR] [-j N] --libpd LIBPD-TARBALL --pd PD-TARBALL FORM FOLDER
        builds the form into FOLDER when needed, and prints FOLDER

The tarballs are those the source column of the form's host in
cmake/hosts.txt names, in DIR, by default the folder of source tarballs
(tables.sources_dir: $ZV_SOURCES, else shared/sources beside the checkout or
the repository it came from)."""
import argparse
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tables import sources_dir  # noqa: E402  (also run as a program)
from util import ROOT, file_digest  # noqa: E402

_SANITIZED = "-O1 -g -fno-omit-frame-pointer"
# What each form adds to libpd's make command.
FORMS = {
    "single": [],
    "multi": ["MULTI=true"],
    "multi-tsan": ["MULTI=true", f"OPT_CFLAGS={_SANITIZED}", "ADDITIONAL_CFLAGS=-fsanitize=thread",
                   "ADDITIONAL_LDFLAGS=-fsanitize=thread"],
    "multi-asan": ["MULTI=true", f"OPT_CFLAGS={_SANITIZED}", "ADDITIONAL_CFLAGS=-fsanitize=address",
                   "ADDITIONAL_LDFLAGS=-fsanitize=address"],
    "wasm": [],
}
# The wasm form's configure step (emcmake cmake): no utilities (their queue
# wants threads) and no shared library, which Emscripten cannot make.
WASM_CMAKE = ["-DPD_UTILS=OFF", "-DLIBPD_SHARED=OFF", "-DCMAKE_BUILD_TYPE=Release"]
# The Debian packages a build needs (scripts/deps.sh need_libpd).
DEPS_FUNCTION = "need_libpd"


class BuildError(Exception):
    pass


def log(text):
    print(f"libpd: {text}", file=sys.stderr, flush=True)


def wasm_env():
    """The environment of Debian's Emscripten: its tools run on node, which
    finds Debian's node modules (acorn) only on NODE_PATH when the node on
    PATH is not Debian's own."""
    env = dict(os.environ)
    env["NODE_PATH"] = os.pathsep.join(p for p in ("/usr/share/nodejs", env.get("NODE_PATH")) if p)
    return env


def _compiler(form="single"):
    r = subprocess.run(["emcc" if form == "wasm" else "cc", "--version"], capture_output=True, text=True,
                       env=wasm_env())
    return r.stdout.splitlines()[0] if r.returncode == 0 and r.stdout else "unknown"


def _unpack(tarball, into):
    """Unpacks TARBALL's single top folder as the folder INTO."""
    parent = os.path.dirname(into)
    with tarfile.open(tarball) as tar:
        tops = {m.name.split("/", 1)[0] for m in tar.getmembers()}
        if len(tops) != 1:
            raise BuildError(f"{tarball}: expected one top folder, found {len(tops)}")
        top = tops.pop()
        staging = os.path.join(parent, ".unpack")
        shutil.rmtree(staging, ignore_errors=True)
        # Plain tar semantics, without Python 3.12's warning about the default.
        tar.extractall(staging, **({"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}))
    os.replace(os.path.join(staging, top), into)
    os.rmdir(staging)


def _run(cmd, cwd, log_path, env=None):
    with open(log_path, "a") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)
    if r.returncode != 0:
        with open(log_path) as f:
            tail = f.read().splitlines()[-30:]
        raise BuildError(f"{' '.join(cmd)} failed ({r.returncode}), in {log_path}:\n" + "\n".join(tail))


def install_deps():
    subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && {DEPS_FUNCTION}"], check=True,
                   stdin=subprocess.DEVNULL)


def build(form, folder, sources, jobs, libpd_tarball, pd_tarball):
    """Builds libpd in FORM (a key of FORMS) into FOLDER, from the tarballs
    of those names in SOURCES, unless FOLDER already holds that build.
    Returns FOLDER."""
    if form not in FORMS:
        raise BuildError(f"unknown form {form} (forms: {' '.join(FORMS)})")
    sources = sources or sources_dir()
    libpd_tar = os.path.join(sources, libpd_tarball)
    pd_tar = os.path.join(sources, pd_tarball)
    for t in (libpd_tar, pd_tar):
        if not os.path.isfile(t):
            raise BuildError(f"{t} not found (set ZV_SOURCES to the folder holding the source tarballs)")
    make = ["make", "STATIC=true"] + FORMS[form] if form != "wasm" else ["emcmake", "cmake"] + WASM_CMAKE
    record = {"libpd": file_digest(libpd_tar), "pd": file_digest(pd_tar), "compiler": _compiler(form), "make": make}
    stamp = os.path.join(folder, ".built")
    os.makedirs(os.path.dirname(os.path.abspath(folder)), exist_ok=True)
    with open(folder.rstrip("/") + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(stamp) as f:
                if json.load(f) == record:
                    return folder
        except (OSError, ValueError):
            pass
        log(f"building {libpd_tarball} with {pd_tarball} ({form}) in {folder}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        src = os.path.join(folder, "src")
        _unpack(libpd_tar, src)
        pure_data = os.path.join(src, "pure-data")
        if os.path.isdir(pure_data):
            os.rmdir(pure_data)  # the archive leaves the submodule's folder empty
        _unpack(pd_tar, pure_data)
        log_path = os.path.join(folder, "build.log")
        if form == "wasm":
            _build_wasm(src, folder, jobs, log_path)
            with open(stamp, "w") as f:
                json.dump(record, f)
            return folder
        _run(make + [f"-j{jobs}", "libpd"], src, log_path)
        _run(make + [f"prefix={os.path.abspath(folder)}", "install"], src, log_path)
        for f in ("include/libpd/z_libpd.h", "include/libpd/m_pd.h", "include/libpd/util/z_print_util.h",
                  "lib/libpd.so", "lib/libpd.a"):
            if not os.path.exists(os.path.join(folder, f)):
                raise BuildError(f"{folder}: the build installed no {f}")
        with open(stamp, "w") as f:
            json.dump(record, f)
        return folder


def _build_wasm(src, folder, jobs, log_path):
    """libpd's CMake build with Emscripten, in SRC/build; the library and the
    two headers an app includes go into FOLDER's lib/ and include/libpd/."""
    env = wasm_env()
    build_dir = os.path.join(src, "build")
    _run(["emcmake", "cmake", "-S", src, "-B", build_dir] + WASM_CMAKE, src, log_path, env)
    _run(["emmake", "make", "-C", build_dir, f"-j{jobs}"], src, log_path, env)
    inc = os.path.join(folder, "include", "libpd")
    os.makedirs(inc)
    os.makedirs(os.path.join(folder, "lib"))
    for f, into in (("build/libs/libpd.a", "lib"), ("libpd_wrapper/z_libpd.h", "include/libpd"),
                    ("pure-data/src/m_pd.h", "include/libpd")):
        if not os.path.exists(os.path.join(src, f)):
            raise BuildError(f"{folder}: the build made no {f}")
        shutil.copy(os.path.join(src, f), os.path.join(folder, into))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("form", metavar="FORM", help=f"one of: {' '.join(FORMS)}")
    p.add_argument("folder", metavar="FOLDER", help="the folder to build it into")
    p.add_argument("--sources", help="the folder holding the tarballs (default: ZV_SOURCES or ../shared/sources)")
    p.add_argument("--libpd", required=True, metavar="LIBPD-TARBALL", help="libpd's source tarball, in the folder")
    p.add_argument("--pd", required=True, metavar="PD-TARBALL", help="Pd's source tarball, in the folder")
    p.add_argument("-j", type=int, default=4, dest="jobs")
    p.add_argument("--no-deps", action="store_true", help="do not install missing Debian packages")
    a = p.parse_args(argv)
    try:
        if a.form not in FORMS:
            raise BuildError(f"unknown form {a.form} (forms: {' '.join(FORMS)})")
        if not a.no_deps:
            install_deps()
        print(build(a.form, a.folder, a.sources, a.jobs, a.libpd, a.pd))
    except BuildError as e:
        log(str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
