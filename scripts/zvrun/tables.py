"""The two tables: cmake/targets.txt (what is built) and cmake/hosts.txt (the
real Pd hosts that test it). Both are whitespace-separated columns, one line
a row, with # comments; their headers describe every column."""
import os
import re
import shutil
import subprocess
import tempfile

from util import ROOT, cache_dir

TARGETS = os.path.join(ROOT, "cmake", "targets.txt")
HOSTS = os.path.join(ROOT, "cmake", "hosts.txt")
MACHINES = os.path.join(ROOT, "cmake", "machines.txt")

TARGET_COLUMNS = ("name", "toolchain", "system", "machine", "float", "file", "deken")
HOST_COLUMNS = ("name", "kind", "pd", "system", "machine", "float", "run", "source")
MACHINE_COLUMNS = ("machine", "debian", "linux", "windows", "wine")


def sources_dir():
    """The folder of the source tarballs of the hosts that no package provides:
    $ZV_SOURCES, else shared/sources beside the project's checkout, or beside
    the repository this checkout was cloned from or is a worktree of. The
    tarballs found there are kept in the host cache too (sources/), the last
    place looked in: a clone made where none of those folders is beside it
    still finds what an earlier run on the machine saw."""
    if os.environ.get("ZV_SOURCES"):
        return os.environ["ZV_SOURCES"]
    kept = os.path.join(cache_dir(), "sources")
    tops = [ROOT]
    for ask in (["rev-parse", "--path-format=absolute", "--git-common-dir"], ["remote", "get-url", "origin"]):
        r = subprocess.run(["git", "-C", ROOT] + ask, capture_output=True, text=True)
        where = r.stdout.strip()
        if where.startswith("file://"):
            where = where[len("file://"):]
        if r.returncode == 0 and os.path.isdir(where):
            tops.append(os.path.dirname(where) if where.endswith(".git") else where)
    beside = [os.path.join(os.path.dirname(os.path.abspath(t)), "shared", "sources") for t in tops]
    found = next((c for c in beside if os.path.isdir(c)), None)
    if found is None:
        return kept if os.path.isdir(kept) else beside[0]
    keep_tarballs(found, kept)
    return found


def keep_tarballs(found, kept):
    """Copies the tarballs of FOUND that KEPT lacks (or holds at another size)
    into KEPT. Several hosts are brought up at once, and several runs may
    share one cache: each copy goes to a temporary name of its own and is
    renamed into place, so a reader sees no file or a whole one."""
    os.makedirs(kept, exist_ok=True)
    for name in os.listdir(found):
        src, dst = os.path.join(found, name), os.path.join(kept, name)
        if name.endswith(".tar.xz") and (not os.path.exists(dst) or os.path.getsize(dst) != os.path.getsize(src)):
            fd, tmp = tempfile.mkstemp(dir=kept, prefix=f".{name}.")
            try:
                with os.fdopen(fd, "wb") as out, open(src, "rb") as f:
                    shutil.copyfileobj(f, out)
                os.chmod(tmp, 0o644)
                os.replace(tmp, dst)
            except BaseException:
                os.unlink(tmp)
                raise


class TableError(Exception):
    pass


def _rows(path, columns):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != len(columns):
                raise TableError(f"{path}:{number}: {len(fields)} columns, expected {len(columns)} "
                                 f"({' '.join(columns)})")
            rows.append((number, dict(zip(columns, fields))))
    return rows


class Target:
    def __init__(self, row):
        self.name = row["name"]
        self.toolchain = None if row["toolchain"] == "-" else row["toolchain"]
        self.system = row["system"]
        self.machine = row["machine"]
        self.float = int(row["float"])
        self.file = row["file"]
        self.deken = row["deken"].split(",")

    @property
    def build_dir(self):
        return os.path.join(ROOT, f"build-platforms-{self.name}")

    @property
    def built_file(self):
        return os.path.join(self.build_dir, "host", self.file)

    def __repr__(self):
        return f"Target({self.name})"


class Machine:
    """A machine as each tool names it (cmake/machines.txt); None for a - there."""

    def __init__(self, row):
        for column in MACHINE_COLUMNS:
            setattr(self, column, None if row[column] == "-" else row[column])


def machines():
    """Every machine of cmake/machines.txt, by Pd's name."""
    return {row["machine"]: Machine(row) for _, row in _rows(MACHINES, MACHINE_COLUMNS)}


def machine(name):
    found = machines().get(name)
    if not found:
        raise TableError(f"machine {name} is not in {MACHINES}")
    return found


def machine_of_arch(arch):
    """Pd's name of the machine whose Debian architecture is ARCH, or None."""
    return next((m.machine for m in machines().values() if m.debian == arch), None)


def upstream_version(debian_version):
    """Pd's version in a Debian package's: 0.53.1+ds-2+deb12u1 -> 0.53.1."""
    return debian_version.split(":")[-1].split("+")[0].split("-")[0]


def version_key(text):
    """Pd's version as a tuple of numbers: 0.53.1 -> (0, 53, 1), 0.56-5 -> (0, 56, 5)."""
    return tuple(int(x) for x in re.findall(r"\d+", text))


class Host:
    def __init__(self, row):
        self.name = row["name"]
        self.kind = row["kind"]
        self.pd_column = row["pd"]
        self.system = row["system"]
        self.machine = row["machine"]
        self.float = int(row["float"])
        run = row["run"].split(":")
        self.run = run[0]
        self.run_args = run[1:]
        self.source = row["source"]
        if self.run == "qemu" and len(self.run_args) != 2:
            raise TableError(f"host {self.name}: run qemu:PROGRAM:CPU, not {row['run']}")
        if self.run == "wine" and len(self.run_args) != 1:
            raise TableError(f"host {self.name}: run wine:PREFIX, not {row['run']}")
        if self.run not in ("native", "qemu", "wine", "node", "chromium"):
            raise TableError(f"host {self.name}: unknown way to run {row['run']}")

    @property
    def pd(self):
        """Pd's version; for the column's "system", that of the build machine's
        own Pd, the installed package named by the source column."""
        if self.pd_column != "system":
            return self.pd_column
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", self.source], capture_output=True, text=True)
        if r.returncode != 0 or not r.stdout.strip():
            raise TableError(f"host {self.name} is this machine's own Pd, and {self.source} is not installed "
                             "(bash scripts/build.sh installs it)")
        return upstream_version(r.stdout.strip())

    @property
    def version(self):
        return version_key(self.pd)

    def at_least(self, version):
        return self.version >= version_key(version)

    def __repr__(self):
        return f"Host({self.name})"


class Tables:
    def __init__(self, targets_path=TARGETS, hosts_path=HOSTS):
        self.targets = [Target(r) for _, r in _rows(targets_path, TARGET_COLUMNS)]
        self.hosts = [Host(r) for _, r in _rows(hosts_path, HOST_COLUMNS)]
        for what, rows in (("target", self.targets), ("host", self.hosts)):
            names = [r.name for r in rows]
            for n in names:
                if names.count(n) > 1:
                    raise TableError(f"two {what}s named {n}")
        prefixes = {}
        for h in self.hosts:
            if h.run == "wine" and prefixes.setdefault(h.run_args[0], h.machine) != h.machine:
                raise TableError(f"host {h.name}: the wine prefix {h.run_args[0]} serves another machine")
            if len(self.targets_of(h)) > 1:
                raise TableError(f"host {h.name} matches several targets: "
                                 f"{' '.join(t.name for t in self.targets_of(h))}")

    def target(self, name):
        for t in self.targets:
            if t.name == name:
                return t
        raise TableError(f"no target {name} in {TARGETS}")

    def host(self, name):
        for h in self.hosts:
            if h.name == name:
                return h
        raise TableError(f"no host {name} in {HOSTS}")

    def hosts_of(self, target):
        """The hosts that test TARGET: same system, machine and float."""
        return [h for h in self.hosts
                if (h.system, h.machine, h.float) == (target.system, target.machine, target.float)]

    def targets_of(self, host):
        return [t for t in self.targets
                if (t.system, t.machine, t.float) == (host.system, host.machine, host.float)]

    def target_of(self, host):
        """The target whose file HOST loads, or None."""
        found = self.targets_of(host)
        return found[0] if found else None

    def tested_hosts(self):
        """Every host that loads a target's file, in the table's order."""
        return [h for h in self.hosts if self.target_of(h)]

    def select(self, names):
        """The hosts that NAMES stand for: a host itself, a target all of its hosts."""
        if not names:
            return self.tested_hosts()
        out = []
        for n in names:
            if any(t.name == n for t in self.targets):
                chosen = self.hosts_of(self.target(n))
            else:
                chosen = [self.host(n)]
            out += [h for h in chosen if h not in out]
        return out

    def twin(self, host):
        """For a double-precision host, the same Pd in single precision
        (same kind, version, system, machine and source), or None."""
        if host.float == 32:
            return None
        for h in self.hosts:
            if h.float == 32 and (h.kind, h.pd_column, h.system, h.machine, h.source) == \
                    (host.kind, host.pd_column, host.system, host.machine, host.source):
                return h
        return None


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"^project\(z_varmo VERSION ([0-9][0-9.]*)", f.read(), re.M)
    if not m:
        raise TableError("no version in CMakeLists.txt")
    return m.group(1)


# The library's meta patch (Pd's NAME, VERSION, AUTHOR, LICENSE and
# DESCRIPTION lines, which deken reads), written into every install from its
# template with the version of CMakeLists.txt.
META_TEMPLATE = os.path.join(ROOT, "pd", "help", "z_varmo~-meta.pd.in")
META_NAME = "z_varmo~-meta.pd"


def meta_field(text, field):
    """The text of FIELD in a patch's "#X text X Y FIELD ...;" line."""
    m = re.search(rf"^#X text -?[0-9]+ -?[0-9]+ {field} (.*?)(?:, f [0-9]+)?;$", text, re.M)
    return m.group(1) if m else None


def meta_text():
    with open(META_TEMPLATE) as f:
        return f.read().replace("@PROJECT_VERSION@", project_version())


def write_meta(folder):
    with open(os.path.join(folder, META_NAME), "w") as f:
        f.write(meta_text())


# What every install route puts beside the plug-in files.
# README.txt is the one that Pd's Help Browser lists: it shows text files, not .md.
LIBRARY_FILES = ["z_varmo~-help.pd", META_NAME, "README.md", "README.txt", "LICENSE.txt"]


def library_problems(folder):
    """What an installed folder lacks of LIBRARY_FILES, and a meta patch that
    does not give this version."""
    missing = [f for f in LIBRARY_FILES if not os.path.isfile(os.path.join(folder, f))]
    if missing:
        return [f"no {' '.join(missing)} in {folder}"]
    version = meta_field(open(os.path.join(folder, META_NAME)).read(), "VERSION")
    return [] if version == project_version() else \
        [f"{folder}/{META_NAME} gives the version {version}, not {project_version()}"]


# The deken package: its objects file's description (the meta patch's), and
# its name, which carries the deken tag of every file, in the table's order.
PACKAGE_DESCRIPTION = meta_field(open(META_TEMPLATE).read(), "DESCRIPTION")


def packed(tables):
    """The targets of the package: all but the macOS files, which no Mac here
    runs and which go into a package of their own, and the web target, a
    static library for builders of web pages rather than a file Pd loads."""
    return [t for t in tables.targets if t.system not in ("darwin", "emscripten")]


def _dek(targets):
    tags = "".join(f"({tag})" for t in targets for tag in t.deken)
    return f"z_varmo~[v{project_version()}]{tags}.dek"


def dek_name(tables):
    return _dek(packed(tables))


MACOS_DESCRIPTION = (PACKAGE_DESCRIPTION + ". macOS 11.0 or later, Intel and Apple silicon: built and checked "
                     "by structure and arithmetic on Linux, not yet run on a Mac (see the README)")


def sources_dek_name():
    """The package of the sources, which deken's upload asks beside the others."""
    return f"z_varmo~[v{project_version()}](Sources).dek"


def packages(tables):
    """Every package: (its file name, its description, its targets): the one
    of the files that real hosts test, and the macOS files' own, named with
    the tags of both machines of each universal file."""
    out = [(dek_name(tables), PACKAGE_DESCRIPTION, packed(tables))]
    macos = [t for t in tables.targets if t.system == "darwin"]
    if macos:
        out.append((_dek(macos), MACOS_DESCRIPTION, macos))
    return out


DIST = os.path.join(ROOT, "dist")
