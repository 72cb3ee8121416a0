"""One class per kind of host (the kind column of cmake/hosts.txt): how the
host is brought up into the host cache (idempotently), the command that runs
its Pd, the name under which it loads a target's file, and the lock of its
wine prefix. KINDS, at the end, names the class of each kind."""
import glob
import os
import re
import shutil
import subprocess
import tempfile

import libpd
import pdsource
import tables as tables_mod
from tables import TableError, machine, machines
from util import (ROOT, HostError, InstallFailed, Locked, cache_dir, deps, file_digest, installed_version, log,  # noqa: F401
                  native_arch, sh, system_release)

# How much longer a run takes under qemu: heavy DSP runs 30 to 40 times slower.
SLOWER = {"native": 1, "qemu": 5, "wine": 1, "node": 1, "chromium": 1}


def kind_of(host, cache=None):
    """The kind object of HOST (a tables.Host)."""
    if host.kind not in KINDS:
        raise TableError(f"host {host.name}: unknown kind {host.kind} (kinds: {' '.join(sorted(KINDS))})")
    return KINDS[host.kind](host, cache or cache_dir())


def check_version(host, debian_version):
    """Debian's version of a Pd package must be the table's Pd version."""
    upstream = tables_mod.upstream_version(debian_version)
    if upstream != host.pd:
        raise HostError(f"{host.name}: the table says Pd {host.pd}, the package is {debian_version}")


# -- Debian packages, unpacked ------------------------------------------------

def debian_mirror():
    """The Debian archive that the system's own apt sources name for its
    release (scripts/deps.sh reads it)."""
    r = subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && debian_mirror"], capture_output=True, text=True)
    if r.returncode != 0 or not r.stdout.strip():
        raise HostError(r.stderr.strip() or "apt: no Debian archive found in the system's apt sources")
    return r.stdout.strip()


class PrivateApt:
    """apt for another Debian release: its own source list (one entry, the mirror
    that the system's apt sources already name), package lists, cache and an
    empty package status, all in CACHE/apt-RELEASE. The system's apt
    configuration, lists and locks are not touched."""

    def __init__(self, cache, release, sources=False):
        """SOURCES: the release's source packages instead of its binary ones."""
        self.dir = os.path.join(cache, f"apt-{release}{'-src' if sources else ''}")
        self.release = release
        self.type = "deb-src" if sources else "deb"

    def apt(self, *args, cwd=None, log_path=None, program="apt-get"):
        d = self.dir
        cmd = [program, "-qq", "-o", f"Dir::Etc::sourcelist={d}/sources.list", "-o", "Dir::Etc::sourceparts=/nonexistent",
               "-o", "Dir::Etc::preferences=/nonexistent", "-o", "Dir::Etc::preferencesparts=/nonexistent",
               "-o", f"Dir::State={d}/state", "-o", f"Dir::State::Lists={d}/lists", "-o", f"Dir::State::status={d}/status",
               "-o", f"Dir::Cache={d}/cache", "-o", f"APT::Architecture={native_arch()}"]
        for a in self.archs():
            cmd += ["-o", f"APT::Architectures::={a}"]
        return sh(cmd + list(args), log_path=log_path, cwd=cwd)

    @staticmethod
    def archs():
        """Every Debian architecture of the machines the runner knows."""
        return sorted({m.debian for m in machines().values()})

    def lists(self, force=False):
        """Reads the package lists when they are missing, or the mirror or the
        architectures changed."""
        line = (f"# architectures: {' '.join(self.archs())}\n"
                f"{self.type} [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] {debian_mirror()} {self.release} main")
        for sub in ("state", "lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        open(os.path.join(self.dir, "status"), "a").close()
        src = os.path.join(self.dir, "sources.list")
        if not force and os.path.exists(src) and open(src).read().strip() == line \
                and glob.glob(os.path.join(self.dir, "lists", "*_Sources*" if self.type == "deb-src" else "*_Packages*")):
            return
        log(f"reading Debian's {self.release} {'source ' if self.type == 'deb-src' else ''}package lists")
        with open(src, "w") as f:
            f.write(line + "\n")
        self.apt("update", log_path=os.path.join(self.dir, "update.log"))

    def download(self, packages, into, verb="download"):
        """apt-get VERB PACKAGES in the folder INTO (VERB source for a source package)."""
        self.lists()
        try:
            self.apt(verb, *packages, cwd=into)
        except HostError:
            # Old lists may name files the mirror no longer has: read them again once.
            self.lists(force=True)
            self.apt(verb, *packages, cwd=into)

    def source_version(self, package):
        """The version of the source package PACKAGE in the release's lists."""
        self.lists()
        m = re.search(r"^Version: (\S+)", self.apt("showsrc", package, program="apt-cache"), re.M)
        if not m:
            raise HostError(f"Debian {self.release} has no source package {package}")
        return m.group(1)


def unpack(cache, folder, release, packages):
    """Downloads the Debian packages PACKAGES (NAME:ARCH, or NAME:ARCH=VERSION
    for the system's own release) of RELEASE and unpacks them all into FOLDER
    with dpkg -x (nothing is installed, no script runs). Done once:
    FOLDER/.ok records what was asked for and the packages unpacked. The
    system's own release comes through the system's apt, another through a
    private apt."""
    ok = os.path.join(folder, ".ok")
    want = " ".join(packages)

    def done():
        return os.path.exists(ok) and open(ok).readline().rstrip("\n") == want
    if done():
        return
    with Locked(os.path.join(cache, f"apt-{release}.lock")):
        if done():
            return
        if os.path.isdir(folder) and not os.path.exists(ok) and os.listdir(folder):
            raise HostError(f"{folder} exists and was not made here: not replacing it")
        log(f"unpacking {release}'s {' '.join(packages)} into {folder}")
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        tmp = tempfile.mkdtemp(prefix=os.path.basename(folder) + ".dl.", dir=os.path.dirname(folder))
        try:
            os.chmod(tmp, 0o777)  # apt's sandbox user writes the download
            if release == system_release():
                sh(["apt-get", "download", "-qq"] + packages, cwd=tmp)
            else:
                PrivateApt(cache, release).download(packages, tmp)
            root = os.path.join(tmp, "root")
            os.mkdir(root)
            debs = sorted(glob.glob(os.path.join(tmp, "*.deb")))
            for deb in debs:
                sh(["dpkg", "-x", deb, root])
            with open(os.path.join(root, ".ok"), "w") as f:
                f.write(want + "\n" + "".join(os.path.basename(d)[:-4] + "\n" for d in debs))
            shutil.rmtree(folder, ignore_errors=True)
            os.rename(root, folder)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


def pd_include(cache=None):
    """The folder holding Pd 0.55's m_pd.h (Debian 13's puredata-dev, unpacked),
    which every target of cmake/targets.txt is built against."""
    cache = cache or cache_dir()
    d = os.path.join(cache, "trixie-puredata-dev")
    unpack(cache, d, "trixie", ["puredata-dev"])
    inc = os.path.join(d, "usr", "include", "pd")
    if not os.path.exists(os.path.join(inc, "m_pd.h")):
        raise HostError("puredata-dev has no usr/include/pd/m_pd.h")
    return inc


def libpd_root(cache=None):
    """Debian 13's libpd for the build machine: libpd.so.0 and libpd.a under
    usr/lib/TRIPLET, z_libpd.h beside Pd 0.55's m_pd.h in usr/include/pd."""
    cache = cache or cache_dir()
    deps("need_debian")
    arch = native_arch()
    d = os.path.join(cache, f"trixie-libpd-{arch}")
    unpack(cache, d, "trixie", [f"libpd0:{arch}", f"libpd-dev:{arch}", "puredata-dev"])
    if not (os.path.exists(os.path.join(d, "usr/include/pd/z_libpd.h")) and glob.glob(os.path.join(d, "usr/lib/*/libpd.so.0"))):
        raise HostError(f"{d} holds no libpd")
    return d


# -- the kinds ----------------------------------------------------------------

class Kind:
    """A host of the table, as a kind brings it up and runs it."""
    # scripts/deps.sh functions that bring what the kind needs (run once, before up).
    needs = ("need_base",)
    # Whether the host is a Pd that the real-Pd cases run in.
    runs_pd = True
    # Whether its Pd looks for objects in the system's folders, where Debian's
    # packages of externals install (/usr/lib/pd/extra).
    system_folders = True
    # Whether it is the build machine's own Pd, and whether it may be the same
    # Pd as that one (a package of the machine's release, unpacked).
    machine_own = False
    may_be_machine_own = False
    # Whether its Pd loads the deken package (its case package).
    packaged = True
    # CTest labels of its tests besides hosts and host:NAME.
    labels = ()

    def __init__(self, host, cache):
        self.host = host
        self.cache = cache
        self.folder = os.path.join(cache, host.name)

    def up(self):
        """Brings the host up into the cache; does nothing when it is there."""
        raise NotImplementedError

    def program(self):
        """The Pd program, for the run column's emulator or wine."""
        raise NotImplementedError

    def root(self):
        """The folder qemu searches first for the program's libraries, or None."""
        return None

    def command(self):
        """The command (a list) that starts the host's Pd, without Pd's flags."""
        prog = self.program()
        h = self.host
        if h.run == "qemu":
            cmd = [f"qemu-{h.run_args[0]}-static", "-cpu", h.run_args[1]]
            if self.root():
                cmd += ["-L", self.root()]
            return cmd + [prog]
        if h.run == "wine":
            return ["wine", prog]
        return [prog]

    def env(self):
        """Environment variables of the host's runs."""
        if self.host.run == "wine":
            # A runtime folder of wine's own: without one, Debian 13's wine
            # says so in Pd's console.
            runtime = os.path.join(self.cache, "wine-runtime")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            return {"WINEPREFIX": self.prefix(), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                    "XDG_RUNTIME_DIR": runtime}
        return {}

    def prefix(self):
        return os.path.join(self.cache, self.host.run_args[0]) if self.host.run == "wine" else None

    def lock(self):
        """The lock file that one run at a time holds (a wine prefix's), or None."""
        return self.prefix() + ".lock" if self.prefix() else None

    def after(self):
        """Ends what a run leaves behind: wine's service processes, waiting
        until the prefix's server has gone, so that the next run starts a
        server of its own rather than meet one that is going."""
        if self.prefix():
            for how in ("-k", "-w"):
                subprocess.run(["wineserver", how], env=dict(os.environ, WINEPREFIX=self.prefix()),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def slower(self):
        return SLOWER[self.host.run]

    def import_lib(self):
        """The import library a Windows plug-in links against, or None."""
        return None

    def provides_import_lib(self):
        return False

    def lists_stale(self):
        """Whether the system's package lists lack what up() fetches with the system's apt."""
        return False

    def unavailable(self):
        """Why the host cannot be had on this machine (what up() found), or None."""
        try:
            with open(self.folder + ".unavailable") as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def mark_unavailable(self, why):
        """Records WHY the host cannot be had here: its cases are skipped with
        that reason until an up() that succeeds."""
        log(f"{self.host.name} cannot be had on this machine: {why}; its cases are skipped")
        fd, tmp = tempfile.mkstemp(dir=self.cache, prefix=f".{self.host.name}.")
        with os.fdopen(fd, "w") as f:
            f.write(why + "\n")
        os.replace(tmp, self.folder + ".unavailable")

    def mark_available(self):
        try:
            os.unlink(self.folder + ".unavailable")
        except FileNotFoundError:
            pass

    def up_prefix(self):
        """Creates the host's wine prefix, with its audio driver silenced."""
        p = self.prefix()
        if not p:
            return
        with Locked(p + ".lock"):
            if os.path.exists(os.path.join(p, ".ok")) and os.path.exists(os.path.join(p, "system.reg")):
                return
            arch = machine(self.host.machine).wine
            log(f"{self.host.name}: creating the {arch} wine prefix {p}")
            shutil.rmtree(p, ignore_errors=True)
            env = dict(os.environ, WINEPREFIX=p, WINEARCH=arch, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            env.pop("DISPLAY", None)
            boot = p + "-boot.log"
            sh(["wineboot", "-i"], log_path=boot, env=env)
            sh(["wine", "reg", "add", r"HKEY_CURRENT_USER\Software\Wine\Drivers", "/v", "Audio", "/t", "REG_SZ",
                "/d", "", "/f"], env=env)
            sh(["wineserver", "-w"], env=env)
            open(os.path.join(p, ".ok"), "w").close()


class Installed(Kind):
    """The build machine's own Pd: Debian's package (the source column),
    installed with apt; its version is the release's (the pd column says
    system)."""
    machine_own = True

    def up(self):
        v = installed_version(self.host.source)
        if not v:
            deps("need_base")
            v = installed_version(self.host.source)
        if not v:
            raise HostError(f"{self.host.name}: {self.host.source} is not installed")
        check_version(self.host, v)
        self.program()

    def program(self):
        pd = shutil.which("pd")
        if not pd:
            raise HostError(f"{self.host.name}: no pd installed")
        return pd


class Debian(Kind):
    """Debian's packages for the host's machine, unpacked into the cache: the
    source column is RELEASE:PACKAGE,... Packages of the system's own release
    come from the system's apt, at the version installed here when the package
    is installed; another release's through a private apt. The program is
    Debian's Pd (pd, or pd64 for double precision). An emulated host whose
    packages hold a C library gets the link lib -> usr/lib, where its programs
    look for their loader; qemu searches the folder first."""
    needs = ("need_base", "need_hosts")
    may_be_machine_own = True

    def _source(self):
        release, _, packages = self.host.source.partition(":")
        if not packages:
            raise TableError(f"host {self.host.name}: source RELEASE:PACKAGES, not {self.host.source}")
        return release, packages.split(",")

    def unpacked(self):
        release, packages = self._source()
        arch = machine(self.host.machine).debian
        return os.path.join(self.cache, f"{release}-{arch}-{'+'.join(packages)}")

    def up(self):
        release, packages = self._source()
        arch = machine(self.host.machine).debian
        wanted = [f"{p}:{arch}" for p in packages]
        if release == system_release():
            # Each package at the version installed here, if it is: the
            # machine's own Pd and C library for another machine.
            native = native_arch()
            wanted = [w + (f"={v}" if v else "")
                      for w, v in zip(wanted, (installed_version(f"{p}:{native}") for p in packages))]
        d = self.unpacked()
        try:
            unpack(self.cache, d, release, wanted)
        except HostError as e:
            # A release without the package for this machine: the host cannot
            # be had here, which is not a failure of the plug-in.
            missing = re.search(r"(Unable to locate package \S+|Package \S+ has no installation candidate|"
                                r"Can't select candidate version from package \S+)", str(e))
            if not missing:
                raise
            self.mark_unavailable(f"Debian {release} has no such package ({missing.group(1)})")
            return
        self.mark_available()
        main = "puredata64-core" if self.host.float == 64 else "puredata-core"
        debs = open(os.path.join(d, ".ok")).read().split("\n")[1:]
        versions = [x.split("_")[1] for x in debs if x.startswith(main + "_")]
        if not versions:
            raise HostError(f"{self.host.name}: no {main} among {release}'s packages {','.join(packages)}")
        check_version(self.host, versions[0])
        if self.host.run == "qemu" and glob.glob(os.path.join(d, "usr/lib/ld-linux*")) \
                and not os.path.lexists(os.path.join(d, "lib")):
            os.symlink("usr/lib", os.path.join(d, "lib"))
        self.program()

    def root(self):
        return self.unpacked()

    def lists_stale(self):
        release, packages = self._source()
        if release != system_release() or os.path.exists(os.path.join(self.unpacked(), ".ok")):
            return False
        arch = machine(self.host.machine).debian
        for p in packages:
            r = subprocess.run(["apt-cache", "policy", f"{p}:{arch}"], capture_output=True, text=True)
            if not re.search(r"Candidate: [0-9]", r.stdout):
                return True
        return False

    def program(self):
        pd = os.path.join(self.unpacked(), "usr/lib/puredata/bin", "pd64" if self.host.float == 64 else "pd")
        if not os.access(pd, os.X_OK):
            raise HostError(f"{self.host.name} is not brought up ({pd})")
        return pd


class Mingw(Kind):
    """Pd for Windows built from Debian's Pd source (the source column is
    RELEASE:SOURCE-PACKAGE, fetched through a private apt of that release's
    source lists, so that every build machine builds the same Pd) with the mingw compilers of
    the host's machine, in single precision, with Pd's src/makefile.mingw; run
    under wine: bin/pd.com, bin/pd.dll and the import library src/pd.a. (Its
    build in double precision would keep the name pd.dll, which no user's Pd
    has: a double-precision Pd for Windows is of kind pdsource.)"""
    needs = ("need_base", "need_hosts", "need_cross")

    def _source(self):
        release, _, package = self.host.source.partition(":")
        if not package:
            raise TableError(f"host {self.host.name}: source RELEASE:SOURCE-PACKAGE, not {self.host.source}")
        return release, package

    def source_dir(self):
        release, package = self._source()
        return os.path.join(self.cache, f"src-{release}-{package}")

    def up_source(self):
        src = self.source_dir()
        release, package = self._source()
        with Locked(src + ".lock"):
            ok = os.path.join(src, ".ok")
            if os.path.exists(ok) and os.path.exists(os.path.join(src, "pd/src/makefile.mingw")):
                check_version(self.host, open(ok).read().strip())
                return
            apt = PrivateApt(self.cache, release, sources=True)
            ver = apt.source_version(package)
            check_version(self.host, ver)
            log(f"fetching the source of {package} {ver} ({release})")
            shutil.rmtree(src, ignore_errors=True)
            tmp = tempfile.mkdtemp(prefix=os.path.basename(src) + ".dl.", dir=self.cache)
            try:
                os.chmod(tmp, 0o777)  # apt's sandbox user writes the download
                apt.download([f"{package}={ver}"], tmp, verb="source")
                os.rename(glob.glob(os.path.join(tmp, f"{package}-*/"))[0].rstrip("/"), os.path.join(tmp, "pd"))
                with open(os.path.join(tmp, ".ok"), "w") as f:
                    f.write(ver + "\n")
                os.rename(tmp, src)
            except BaseException:
                shutil.rmtree(tmp, ignore_errors=True)
                raise

    def up(self):
        self.up_source()
        h = self.host
        cc = machine(h.machine).windows
        flags = ("-DPD -DPD_INTERNAL -DPA_USE_WMME -DWINVER=0x0502 -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO -mms-bitfields "
                 + pdsource.OLD_C_FLAGS)
        gcc = subprocess.run([f"{cc}-gcc", "-dumpversion"], capture_output=True, text=True).stdout.strip()
        stamp = f"{open(os.path.join(self.source_dir(), '.ok')).read().strip()} {gcc}"
        ok = os.path.join(self.folder, ".ok")
        with Locked(self.folder + ".lock"):
            if not (os.path.exists(ok) and open(ok).read().strip() == stamp and os.path.exists(self.program())
                    and os.path.exists(self.import_lib())):
                log(f"{h.name}: building Pd with {cc}")
                shutil.rmtree(self.folder, ignore_errors=True)
                os.makedirs(self.folder)
                shutil.copytree(os.path.join(self.source_dir(), "pd"), os.path.join(self.folder, "pd"), symlinks=True)
                srcdir = os.path.join(self.folder, "pd/src")
                open(os.path.join(srcdir, "makefile.dependencies"), "a").close()
                mk = ["make", "-C", srcdir, "-f", "makefile.mingw", f"CC={cc}-gcc", f"CXX={cc}-g++",
                      f"WINDRES={cc}-windres", "ASIOSRC=", f"ARCH_CFLAGS={flags}", f"-j{os.cpu_count()}"]
                blog = os.path.join(self.folder, "build.log")
                # pd.com links against the import library that the link of pd.dll
                # makes, which the makefile does not say: pd.dll first, then the
                # rest with pd.dll taken as made (pdsource.py says why).
                sh(mk + ["../bin/pd.dll"], log_path=blog)
                sh(mk + ["-o", "../bin/pd.dll"], log_path=blog + ".2")
                shutil.copy(pdsource.pthread_dll(cc), os.path.join(self.folder, "pd/bin"))
                for f in (self.program(), os.path.join(self.folder, "pd/bin/pd.dll"), self.import_lib()):
                    if not os.path.exists(f):
                        raise HostError(f"{h.name}: the build left no {f}")
                with open(ok, "w") as f:
                    f.write(stamp + "\n")
        self.up_prefix()

    def program(self):
        return os.path.join(self.folder, "pd/bin/pd.com")

    def import_lib(self):
        return os.path.join(self.folder, "pd/src/pd.a")

    def provides_import_lib(self):
        return True



class PdSource(Kind):
    """Pd built from a source tarball (the source column: the tarball's file
    name, in ../shared/sources/ or $ZV_SOURCES) by scripts/zvrun/pdsource.py,
    whose build(tarball, folder, system, machine, float) builds it into
    FOLDER (once, under FOLDER's lock) and returns (program, import library
    or None)."""
    needs = ("need_base", "need_hosts", "need_cross", "need_pdsource")
    # Run from its build tree, it looks in the tree's extra/ and the user's
    # folders, as a Pd built and run by hand does.
    system_folders = False

    def tarball(self):
        return os.path.join(pdsource.sources_dir(), self.host.source)

    def _build(self):
        h = self.host
        return pdsource.build(self.tarball(), self.folder, h.system, h.machine, h.float)

    def up(self):
        self._built = self._build()
        self.up_prefix()

    def program(self):
        if not hasattr(self, "_built"):
            self._built = self._build()
        return self._built[0]

    def import_lib(self):
        if not hasattr(self, "_built"):
            self._built = self._build()
        return self._built[1]

    def provides_import_lib(self):
        return self.host.system == "windows"


class Libpd(Kind):
    """libpd built from source tarballs of ../shared/sources/ (or $ZV_SOURCES)
    by scripts/zvrun/libpd.py, in one of its forms; the source column is
    LIBPD-TARBALL,PD-TARBALL:FORM. It runs no Pd of its own and has no
    real-Pd cases: the test apps of tests/libpd link the folder it is built
    into (include/libpd/, lib/), which `zvrun libpd-forms` prints."""
    needs = ("need_base", "need_libpd")
    runs_pd = False

    def _source(self):
        tarballs, _, form = self.host.source.partition(":")
        libpd_tar, _, pd_tar = tarballs.partition(",")
        if not (libpd_tar and pd_tar and form):
            raise TableError(f"host {self.host.name}: source LIBPD-TARBALL,PD-TARBALL:FORM, not {self.host.source}")
        if f"pd-{self.host.pd}." not in pd_tar:
            raise HostError(f"{self.host.name}: the table says Pd {self.host.pd}, the source is {pd_tar}")
        return libpd_tar, pd_tar, form

    def form(self):
        return self._source()[2]

    def up(self):
        libpd_tar, pd_tar, form = self._source()
        try:
            libpd.build(form, self.folder, libpd.sources_dir(), 4, libpd_tar, pd_tar)
        except libpd.BuildError as e:
            raise HostError(f"{self.host.name}: {e}") from e

    def program(self):
        raise HostError(f"{self.host.name} runs no Pd: libpd is linked into the test apps")


class Macos(Kind):
    """No Pd: a macOS target's file, which no Mac here runs, checked against
    the m_pd.h of the host's source packages (RELEASE:PACKAGES, unpacked into
    the host's folder). Its cases are the checks of
    scripts/zvrun/macoscheck.py."""
    needs = ("need_base", "need_macos", "need_unicorn")
    runs_pd = False

    def header(self):
        return os.path.join(self.folder, "usr", "include", "pd", "m_pd.h")

    def up(self):
        release, _, packages = self.host.source.partition(":")
        unpack(self.cache, self.folder, release, packages.split(","))
        debs = open(os.path.join(self.folder, ".ok")).read().split()
        dev = [d for d in debs if d.startswith("puredata-dev_")]
        if not dev or not os.path.exists(self.header()):
            raise HostError(f"{self.host.name}: {self.host.source} brings no usr/include/pd/m_pd.h")
        check_version(self.host, dev[0].split("_")[1])

    def program(self):
        raise HostError(f"{self.host.name} runs no Pd")

    def slower(self):
        # The arithmetic builds three times and runs the arm64 build under qemu.
        return 3


# The web hosts' programs (tests/web): the batch Pd in Node or in a page of
# headless Chromium.
WEB_RUNNERS = {"node": "pd-node.js", "chromium": "pd-chromium.js"}
GTEST_SOURCE = "/usr/src/googletest"


def web_tools():
    """The folder of the npm tools (playwright-core) that need_web installs."""
    out = subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && web_paths && printf '%s\\n' \"$ZV_WEB_TOOLS\""],
                         capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL).stdout
    return out.strip()


def libpd_wasm(tables, target, cache=None):
    """libpd compiled to wasm from the tarballs of the web hosts of TARGET (their
    source column), built once into the host cache under its lock."""
    sources = {h.source.partition(":")[0] for h in tables.hosts_of(target) if h.kind == "web"}
    if len(sources) != 1:
        raise TableError(f"the web hosts of {target.name} name {len(sources)} libpd sources, not one")
    libpd_tar, _, pd_tar = sources.pop().partition(",")
    folder = os.path.join(cache or cache_dir(), libpd_tar.replace(".tar.xz", "") + "-wasm")
    try:
        return libpd.build("wasm", folder, libpd.sources_dir(), os.cpu_count() or 2, libpd_tar, pd_tar)
    except libpd.BuildError as e:
        raise HostError(f"libpd for wasm: {e}") from e


class Web(Kind):
    """Pd on the web: libpd 0.16.1 with Pd 0.56-5 compiled to WebAssembly
    (libpd.py's form wasm) with the web target's library linked in, as the
    batch Pd of tests/web/pd_batch.c (build-platforms-TARGET/web/pd-batch.js,
    or pd-batch-scalar.js), run in Node (run column node) or in a page of
    headless Chromium (chromium); the source column is
    LIBPD-TARBALL,PD-TARBALL:simd or :scalar, the library linked in. The
    real-Pd cases run there as in any Pd (tests/web/pd-batch-run.js carries
    the patches' files in and the recordings out); its own checks are
    scripts/zvrun/webcheck.py's."""
    needs = ("need_base", "need_web")
    system_folders = False
    packaged = False
    labels = ("web",)

    def form(self):
        tarballs, _, form = self.host.source.partition(":")
        if form not in ("simd", "scalar") or "," not in tarballs:
            raise TableError(f"host {self.host.name}: source LIBPD-TARBALL,PD-TARBALL:simd or :scalar, "
                             f"not {self.host.source}")
        return form

    def target(self):
        return tables_mod.Tables().target_of(self.host)

    def up(self):
        self.form()
        if self.host.run not in WEB_RUNNERS:
            raise TableError(f"host {self.host.name}: a web host runs in {' or '.join(WEB_RUNNERS)}")
        for prog in ["node"] + (["chromium"] if self.host.run == "chromium" else []):
            if not shutil.which(prog):
                raise HostError(f"{self.host.name}: no {prog} (scripts/deps.sh need_web)")
        libpd_wasm(tables_mod.Tables(), self.target(), self.cache)

    def glue(self):
        name = "pd-batch.js" if self.form() == "simd" else "pd-batch-scalar.js"
        return os.path.join(self.target().build_dir, "web", name)

    def program(self):
        return self.glue()

    def command(self):
        return ["node", os.path.join(ROOT, "tests", "web", WEB_RUNNERS[self.host.run]), self.glue()]

    def env(self):
        return {"NODE_PATH": os.path.join(web_tools(), "node_modules"),
                "ZV_CHROMIUM": shutil.which("chromium") or "chromium"}


KINDS = {"installed": Installed, "debian": Debian, "mingw": Mingw, "pdsource": PdSource, "libpd": Libpd,
         "macos": Macos, "web": Web}


def same_as_machine_own(tables, host):
    """The host of the build machine's own Pd when HOST is that same Pd (the
    same version, machine and float, as the release of the machine is HOST's
    release), else None: its cases would test one program twice."""
    if not kind_of(host).may_be_machine_own:
        return None
    for h in tables.hosts:
        if h is not host and kind_of(h).machine_own and \
                (h.system, h.machine, h.float, h.run, h.pd) == (host.system, host.machine, host.float, host.run, host.pd):
            return h
    return None


def pd_hosts(hosts, cache=None):
    """Those of HOSTS that are a Pd the real-Pd cases run in."""
    return [h for h in hosts if kind_of(h, cache).runs_pd]


def import_lib_of_host(tables, target, cache=None):
    """The host whose import library a Windows TARGET links against: the oldest
    of its hosts (by the version column) that provides one."""
    best = None
    for h in tables.hosts_of(target):
        if kind_of(h, cache).provides_import_lib() and (best is None or h.version < best.version):
            best = h
    if not best:
        raise HostError(f"no host of {target.name} provides an import library")
    return best


def import_lib_of(tables, target, cache=None):
    """The kind of the host whose import library TARGET links against."""
    return kind_of(import_lib_of_host(tables, target, cache), cache)


def refresh_lists(host_kinds):
    """Before anything is fetched with the system's apt: reads the package lists
    again when they lack a package or source that a host not yet brought up
    needs (lists older than the foreign architectures or the deb-src entry)."""
    if any(k.lists_stale() for k in host_kinds):
        log("reading the system's package lists again")
        deps("apt_get update -qq")
