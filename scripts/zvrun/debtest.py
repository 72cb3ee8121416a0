"""The Debian packages (scripts/deb.sh builds them into build-deb/) in the real
Pd hosts: this machine's installed with apt, found by each Pd of its files
with no -path, then removed; each other one unpacked with dpkg -x and loaded
in the Pd hosts of its architecture.

The installed-package test holds a machine-wide lock from the install to the
removal, and leaves alone a pd-z-varmo that it did not install: then it says
so and skips the install and removal. A package left behind by an
interrupted run of the test (which marks its install in /var/cache/z_varmo/)
is removed."""
import fcntl
import os
import shutil
import subprocess

import cases
import kinds
import pdrun
import targets
import tables as tables_mod
from tables import ROOT

PKG = "pd-z-varmo"
OUT = os.path.join(ROOT, "build-deb")
EXTRA = "/usr/lib/pd/extra/z_varmo~"
LOCK = "/run/lock/z_varmo-deb-test.lock"
MARK = "/var/cache/z_varmo/deb-test-installed"


def machine_of(arch):
    return tables_mod.machine_of_arch(arch)


def linux_targets(tables, arch):
    """The Linux targets of the Debian architecture ARCH (single and double
    precision), whose files ARCH's package holds."""
    return [t for t in tables.targets if t.system == "linux" and t.machine == machine_of(arch)]


def archs(tables):
    """The Debian architectures: those of the single-precision Linux targets."""
    return [tables_mod.machine(t.machine).debian for t in tables.targets if t.system == "linux" and t.float == 32]


def hosts_of(tables, arch):
    """The Pd hosts of ARCH's targets, but those that are the build machine's
    own Pd again."""
    out = []
    for t in linux_targets(tables, arch):
        out += [h for h in kinds.pd_hosts(tables.hosts_of(t))
                if h not in out and not kinds.same_as_machine_own(tables, h)]
    return out


def as_root(cmd):
    return cmd if os.geteuid() == 0 else ["sudo"] + cmd


def apt_get(*args, log=None):
    cmd = as_root(["env", "LC_ALL=C", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y",
                   "-o", "DPkg::Lock::Timeout=600", "-o", "Dpkg::Options::=--force-confdef",
                   "-o", "Dpkg::Options::=--force-confold"] + list(args))
    with open(log, "w") as f:
        return subprocess.run(cmd, cwd=OUT, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PKG], capture_output=True, text=True)
    return "install ok installed" in r.stdout


def deb_file(version, arch):
    return os.path.join(OUT, f"{PKG}_{version}_{arch}.deb")


def holds_files(tables, arch, folder, verb, report):
    files = [t.file for t in linux_targets(tables, arch)]
    missing = [f for f in files if not os.path.isfile(os.path.join(folder, f))]
    problems = ([f"no {' '.join(missing)} in {folder}"] if missing else []) + tables_mod.library_problems(folder)
    if problems:
        report.failed(f"deb {arch}: {verb} an incomplete folder: {'; '.join(problems)}")
        return False
    report.passed(f"deb {arch}: {verb} {' '.join(files)}, the help patch, the meta patch of this version, "
                  f"the README and the licence into {folder}")
    return True


def installed_in(tables, host, arch, work, report):
    """The installed package in HOST's Pd, run with no -path and an empty home
    folder, so that only the system's folders count: -verbose shows where it
    found the object; then its help patch, and the real-Pd cases."""
    kind = kinds.kind_of(host)
    if not kind.system_folders:
        report.skipped(f"deb {arch}: the installed package in {host.name}: its Pd does not look in the system's "
                       f"folders ({os.path.dirname(EXTRA)})")
        return
    name = tables.target_of(host).file
    w = os.path.join(work, host.name)
    home = os.path.join(w, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(w, "load.pd"), "w") as f:
        f.write(pdrun.load_patch())
    log = os.path.join(w, "verbose.log")
    pdrun.run_pd(kind, w, ["load.pd"], log, 60, None, ["-verbose"], env={"HOME": home})
    lines = pdrun.console(log)
    found = f"tried {EXTRA}/{name} and succeeded"
    ok = any(found in line for line in lines) and pdrun.BANNER in lines
    report.check(ok, f"deb {arch}: {host.name}'s Pd without -path creates [z_varmo~] from {EXTRA}/{name}" if ok else
                 f"deb {arch}: {host.name}'s Pd without -path did not create [z_varmo~] from {EXTRA}/{name}:",
                 [x for x in lines if "z_varmo" in x or "error" in x or "couldn" in x])
    ok, lines = pdrun.loads_from(kind, w, EXTRA, None, os.path.join(w, "help.log"), 60, env={"HOME": home})
    report.check(ok, f"deb {arch}: {host.name}'s Pd opens the installed help patch with no console line but the banner"
                 if ok else f"deb {arch}: {host.name}'s Pd, opening the installed help patch:", lines)
    ctx = cases.Context(host, kind, None, os.path.join(w, "pd-tests"), targets.WAVTOOL, env={"HOME": home})
    cases.run_cases(ctx, list(cases.CASES), report, f"deb {arch}, installed, in {host.name}: ")


def test_installed(tables, version, hosts, report):
    """This machine's package, installed as a user installs it, found with no
    -path by each Pd HOSTS, and removed again."""
    arch = kinds.native_arch()
    deb = deb_file(version, arch)
    work = os.path.join(OUT, "installed")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if not os.path.exists(LOCK):
        old = os.umask(0)
        open(LOCK, "a").close()  # read-only, so that any user can take the lock that another created
        os.umask(old)
    with open(LOCK) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed() and os.path.exists(MARK):
            print(f"deb: removing the {PKG} that an interrupted run of this test left installed", flush=True)
            if apt_get("purge", PKG, log=os.path.join(work, "leftover.log")) != 0:
                report.failed(f"deb {arch}: the {PKG} left installed could not be removed",
                              open(os.path.join(work, "leftover.log")).read().splitlines())
                return
        if installed() or os.path.exists(EXTRA):
            if installed():
                v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PKG], capture_output=True, text=True).stdout
                why = f"{PKG} {v} is installed"
            else:
                why = f"{EXTRA} exists"
            report.skipped(f"deb {arch}: the installed-package test: {why}, not by this test, and is left alone; "
                           "remove it to run the test")
            return
        # The package's paths, each marked with whether it was there before
        # (shared folders such as /usr/share/doc), to check the removal.
        listing = subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -tf -", shell=True, capture_output=True,
                                 text=True, check=True).stdout
        paths = []
        for p in listing.splitlines():
            p = "/" + p[2:].rstrip("/") if p.startswith("./") else p
            if p not in ("", "/"):
                paths.append((os.path.lexists(p), p))
        subprocess.run(as_root(["mkdir", "-p", os.path.dirname(MARK)]), check=True)
        subprocess.run(as_root(["touch", MARK]), check=True)
        # From here on the package goes again however the test ends (a run
        # killed outright leaves the mark, and the next run removes it).
        try:
            ilog = os.path.join(work, "install.log")
            name = os.path.basename(deb)
            if apt_get("install", "./" + name, log=ilog) == 0:
                text = open(ilog).read()
                ok = "0 upgraded, 1 newly installed, 0 to remove" in text
                report.check(ok, f"deb {arch}: apt-get install ./{name} installs the package and nothing else" if ok
                             else f"deb {arch}: apt-get install did more than install the package:", text.splitlines())
            else:
                report.failed(f"deb {arch}: apt-get install ./{name} failed:", open(ilog).read().splitlines())
            if installed():
                holds_files(tables, arch, EXTRA, "installs", report)
                kinds_errors = [e for e in (_safe(installed_in, tables, h, arch, work, report) for h in hosts) if e]
                for e in kinds_errors:
                    report.failed(f"deb {arch}: {e}")
            rlog = os.path.join(work, "remove.log")
            if apt_get("remove", PKG, log=rlog) != 0:
                report.failed(f"deb {arch}: apt-get remove failed:", open(rlog).read().splitlines())
            left = [p for there, p in paths if not there and os.path.lexists(p)]
            if installed() or left:
                report.failed(f"deb {arch}: apt-get remove left behind: {' '.join(left) or 'the package'}")
            else:
                report.passed(f"deb {arch}: apt-get remove leaves no file of the package behind")
        finally:
            apt_get("purge", PKG, log=os.path.join(work, "purge.log"))
            subprocess.run(as_root(["rm", "-f", MARK]))
            subprocess.run(as_root(["rmdir", "--ignore-fail-on-non-empty", os.path.dirname(MARK)]))


def _safe(function, *args):
    try:
        function(*args)
    except kinds.HostError as e:
        return str(e)
    return None


def test_unpacked(tables, version, arch, report):
    """Another architecture's package, unpacked with dpkg -x and loaded in each
    real Pd of that architecture: the object, its help patch and the cases."""
    work = os.path.join(OUT, f"unpacked-{arch}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, "root")
    subprocess.run(["dpkg", "-x", deb_file(version, arch), root], check=True)
    folder = root + EXTRA
    if not holds_files(tables, arch, folder, "unpacks", report):
        return
    for h in hosts_of(tables, arch):
        kind = kinds.kind_of(h)
        # The package's extra folder on the path, as /usr/lib/pd/extra is for
        # the installed Pd: Pd finds z_varmo~/z_varmo~.EXT in it.
        ok, lines = pdrun.loads_from(kind, work, folder, os.path.dirname(folder), os.path.join(work, f"{h.name}.log"))
        report.check(ok, f"deb {arch}: {h.name}'s Pd loads z_varmo~ and its help patch from the unpacked package" if ok
                     else f"deb {arch}: {h.name}'s Pd, loading from the unpacked package:", lines)
        ctx = cases.Context(h, kind, folder, os.path.join(work, f"pd-tests-{h.name}"), targets.WAVTOOL)
        cases.run_cases(ctx, list(cases.CASES), report, f"deb {arch}, unpacked in {h.name}: ")
