"""The runner of the real Pd hosts (cmake/hosts.txt) and the targets
(cmake/targets.txt).

    python3 scripts/zvrun list                 every host: kind, Pd, system, machine, float, target
    python3 scripts/zvrun deps [NAME...]       install what the hosts need (apt, once)
    python3 scripts/zvrun up [--no-deps] [NAME...]
                                               bring the hosts up into the host cache (--no-deps: without
                                               installing what they need first)
    python3 scripts/zvrun pd HOST              print the command that runs HOST's Pd
    python3 scripts/zvrun native VERSION       print the oldest host that runs Pd VERSION or later
                                               natively here, in single precision
    python3 scripts/zvrun build [--no-deps] [TARGET...]
                                               build the targets into build-platforms-TARGET/
    python3 scripts/zvrun importlib TARGET     print the import library a Windows target links against
    python3 scripts/zvrun include              print the folder holding the m_pd.h the targets build with
    python3 scripts/zvrun libpd                print the folder holding Debian 13's libpd
    python3 scripts/zvrun libpd-forms [--no-deps]
                                               bring up the hosts of kind libpd and print their
                                               forms and folders: FORM=FOLDER;...
    python3 scripts/zvrun case HOST CASE...    run cases in HOST, with its target's built file
    python3 scripts/zvrun cases [HOST]         print the case names (of HOST)
    python3 scripts/zvrun pd-tests [OPTION...] [CASE...]
                                               the real-Pd cases with any plug-in folder:
                                               --host HOST (default: the installed Pd),
                                               --plugin-dir DIR or --no-path, --out DIR,
                                               --wavtool FILE, --timeout S, --label TEXT, --env NAME=VALUE
    python3 scripts/zvrun badinput [--env NAME=VALUE...] PLUGIN_DIR WORK
    python3 scripts/zvrun valgrind PLUGIN_DIR WORK
                                               the reliability runs in the installed Pd: odd
                                               arguments and messages; memory under valgrind
    python3 scripts/zvrun batch [--host HOST] [--timeout S] DIR LOG PD-ARGUMENT...
                                               a host's Pd in batch mode (default: the installed Pd)
    python3 scripts/zvrun package-test         make the deken packages, check them, load the tested one in
                                               every host
    python3 scripts/zvrun package-check        check the deken packages made in dist/ (their files, names
                                               and the platforms Pd's package manager offers them to)
    python3 scripts/zvrun packages             the deken packages: file name, description, files, a line each
    python3 scripts/zvrun sources-package      the file name of the (Sources) deken package
    python3 scripts/zvrun description          the packages' description
    python3 scripts/zvrun version              the project's version (CMakeLists.txt)
    python3 scripts/zvrun deb-archs            the Debian architectures that the Debian packages are made for
    python3 scripts/zvrun deb-test VERSION [--installed] [ARCH...]
                                               the Debian packages of build-deb/ in the hosts
    python3 scripts/zvrun meta FOLDER          write the library's meta patch (z_varmo~-meta.pd) into FOLDER
    python3 scripts/zvrun help-layout PATCH    check that every window and box of the help patch PATCH fits
                                               900 x 800, no box overlaps another and no cord crosses one
    python3 scripts/zvrun screenshot [DIR]     pictures of the help patch in Pd's own GUI (scripts/screenshot.sh)
    python3 scripts/zvrun library-check FOLDER  check that an installed FOLDER holds the help patch, the meta
                                               patch of this version, the README and the licence
    python3 scripts/zvrun report FILE OUTCOME LABEL...
                                               print a result line (OUTCOME: PASS, FAIL, SKIP) and keep it in FILE
    python3 scripts/zvrun ctest FILE           write the CTest file of every host and case
    python3 scripts/zvrun summary [--lines] PREFIX [DIR]
                                               the result lines of the last case runs (in DIR),
                                               counted (and printed, with --lines)
    python3 scripts/zvrun stop                 end what is left running in the wine prefixes

NAME is a host, or a target standing for its hosts (none: every host). The
host cache is $ZV_HOSTS_DIR, by default /var/cache/z_varmo/hosts for root
and ~/.cache/z_varmo/hosts for anyone else. Results of `case` go to
build-platforms/results/."""
import argparse
import concurrent.futures
import io
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402
import debtest  # noqa: E402
import helppatch  # noqa: E402
import kinds  # noqa: E402
import macoscheck  # noqa: E402
import webcheck  # noqa: E402
import pdrun  # noqa: E402
import report  # noqa: E402
import screenshot  # noqa: E402
import targets  # noqa: E402
import tables as tables_mod  # noqa: E402
from tables import ROOT, TableError, Tables  # noqa: E402

RESULTS = os.path.join(targets.OUT, "results")
RUNS = os.path.join(targets.OUT, "runs")


# The kinds with checks of their own (a module with case_names, case_hosts
# and run_case): in place of the real-Pd cases for a kind that runs no Pd
# (the others of them, libpd, have no case), after them for one that does.
OWN_CHECKS = {kinds.Macos: macoscheck, kinds.Web: webcheck}


def own_cases(kind):
    checks = OWN_CHECKS.get(type(kind))
    return list(checks.case_names(kind)) if checks else []


def host_cases(kind):
    """The cases of a host: the real-Pd cases, the agreement render and the
    package's load where its Pd runs them, and its kind's own checks."""
    if kind.runs_pd:
        # The Windows Pd 0.53.1 hosts, whose targets have the vector code's
        # AVX builds, also run those builds on their own.
        lanes = ["lanes"] if isinstance(kind, kinds.Mingw) else []
        return list(cases.CASES) + ["agree"] + (["package"] if kind.packaged else []) + lanes + own_cases(kind)
    return own_cases(kind)


def each(function, items):
    """FUNCTION on every item at once; the exceptions, in order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(items))) as pool:
        futures = [pool.submit(function, x) for x in items]
    errors = []
    for f in futures:
        if f.exception():
            errors.append(f.exception())
    return errors


def cmd_deps(tables, names):
    hosts = tables.select(names)
    needs, archs = [], []
    for h in hosts:
        k = kinds.kind_of(h)
        for n in k.needs:
            if n not in needs:
                needs.append(n)
        arch = tables_mod.machine(h.machine).debian if h.system == "linux" else None
        if arch and arch != kinds.native_arch() and arch not in archs:
            archs.append(arch)
    # need_hosts with the foreign architectures of the Linux hosts.
    kinds.deps(*[f"need_hosts {' '.join(archs)}".strip() if n == "need_hosts" else n for n in needs],
               purpose=named("host", [h.name for h in hosts]))
    kinds.refresh_lists([kinds.kind_of(h) for h in hosts])


def named(what, names):
    """The things a step is for, as a failed install names them."""
    if len(names) > 4:
        return f"{len(names)} {what}s, {', '.join(names[:3])} ..."
    return f"the {what}{'s' if len(names) > 1 else ''} {' '.join(names)}"


def cmd_up(tables, names, with_deps=True):
    hosts = tables.select(names)
    if with_deps:
        cmd_deps(tables, [h.name for h in hosts])
    errors = each(lambda h: kinds.kind_of(h).up(), hosts)
    for e in errors:
        print(f"hosts: {e}", file=sys.stderr)
    if errors:
        sys.exit("hosts: a host could not be brought up")


def cmd_build(tables, names, with_deps=True):
    want = [tables.target(n) for n in names] if names else tables.targets
    if with_deps:
        kinds.deps("need_base", "need_cross", *targets.build_needs(want), purpose=named("target", [t.name for t in want]))
        win = [kinds.import_lib_of_host(tables, t) for t in want if t.system == "windows"]
        if win:
            cmd_up(tables, sorted({h.name for h in win}))
    rep = report.Report(os.path.join(RESULTS, f"build.{'+'.join(names) if names else 'all'}.txt"))
    kinds.pd_include()
    errors = each(lambda t: targets.build(tables, t, rep), want)
    for e in errors:
        rep.failed(f"build: {e}")
    return rep.status()


def context(tables, host, plugin_dir, out, wavtool=targets.WAVTOOL, timeout=60, env=None):
    return cases.Context(host, kinds.kind_of(host), plugin_dir, out, wavtool, timeout, env)


def cmd_case(tables, host_name, names):
    host = tables.host(host_name)
    kind = kinds.kind_of(host)
    known = host_cases(kind)
    for n in names:
        if n not in known:
            sys.exit(f"zvrun: no case {n} in {host.name} (cases: {' '.join(known)})")
    rep = report.Report(os.path.join(RESULTS, f"pd.{host.name}.{'+'.join(names)}.txt"))
    own = kinds.same_as_machine_own(tables, host)
    why = f"Pd {host.pd} for {host.machine} is this machine's own, tested as {own.name}" if own else kind.unavailable()
    if why:
        for n in names:
            rep.skipped(f"{host.name}: {n}: {why}")
        return rep.status()
    if not kind.runs_pd:
        for n in names:
            OWN_CHECKS[type(kind)].run_case(tables, kind, n, rep)
        return rep.status()
    plug = targets.plugin_folder(tables, host)
    for n in names:
        if n in own_cases(kind):
            OWN_CHECKS[type(kind)].run_case(tables, kind, n, rep)
        elif n == "agree":
            cases.agree(tables, host, targets.WAVTOOL, targets.OUT, rep)
        elif n == "package":
            cases.package(tables, host, os.path.join(RUNS, host.name), rep)
        elif n == "lanes":
            cases.lanes(tables, host, RUNS, rep)
        else:
            ctx = context(tables, host, plug, os.path.join(RUNS, host.name))
            cases.run_cases(ctx, [n], rep, f"{host.name}: ")
    return rep.status()


def cmd_pd_tests(tables, a):
    """The real-Pd cases with a plug-in folder given: the native build, the
    instrumented build, an installed or unpacked package."""
    host = tables.host(a.host) if a.host else cases.reference_host(tables)
    for n in a.names:
        if n not in cases.CASES:
            sys.exit(f"zvrun pd-tests: no case {n} (cases: {' '.join(cases.CASES)})")
    plug = None if a.no_path else os.path.abspath(a.plugin_dir)
    ctx = context(tables, host, plug, os.path.abspath(a.out), os.path.abspath(a.wavtool), a.timeout, dict(a.env))
    rep = report.Report()
    cases.run_cases(ctx, a.names or list(cases.CASES), rep, a.label)
    return rep.status()


def cmake_list(items):
    return ";".join(items)


def cmd_ctest(tables, path):
    """The CTest file: a fixture that installs what the hosts need, one that
    brings up each host, one that builds each target, and a test per host
    and case, labelled hosts and host:NAME, with a lock on each wine prefix."""
    zv = f'"{sys.executable}" "{os.path.join(ROOT, "scripts", "zvrun")}"'
    # The host cache that the configuring shell named, if any.
    env = f'"ZV_HOSTS_DIR={os.environ["ZV_HOSTS_DIR"]}"' if os.environ.get("ZV_HOSTS_DIR") else None
    out = ["# Written by scripts/zvrun (ctest); the tests of the real Pd hosts of cmake/hosts.txt."]

    def test(name, command, **props):
        out.append(f"add_test(NAME {name} COMMAND {zv} {command})")
        p = " ".join(f'{k} "{v}"' for k, v in props.items()) + (f" ENVIRONMENT {env}" if env else "")
        out.append(f"set_tests_properties({name} PROPERTIES {p})")

    hosts = tables.tested_hosts()
    test("hosts.deps", "deps", LABELS="hosts", FIXTURES_SETUP="hosts-deps", TIMEOUT=1800, RUN_SERIAL="ON")
    for h in hosts:
        k = kinds.kind_of(h)
        lock = {"RESOURCE_LOCK": f"wine-prefix:{os.path.basename(k.prefix())}"} if k.prefix() else {}
        test(f"hosts.up.{h.name}", f"up --no-deps {h.name}", LABELS=cmake_list(["hosts", f"host:{h.name}", *k.labels]),
             FIXTURES_SETUP=f"host:{h.name}", FIXTURES_REQUIRED="hosts-deps", TIMEOUT=1800, **lock)
    for t in tables.targets:
        need = ["hosts-deps"]
        if t.system == "windows":
            need.append(f"host:{kinds.import_lib_of_host(tables, t).name}")
        labels = sorted({x for h in tables.hosts_of(t) for x in kinds.kind_of(h).labels})
        test(f"build.{t.name}", f"build --no-deps {t.name}", LABELS=cmake_list(["hosts", f"target:{t.name}", *labels]),
             FIXTURES_SETUP=f"target:{t.name}", FIXTURES_REQUIRED=cmake_list(need), TIMEOUT=1800)
    out.append(f"add_test(NAME package.build COMMAND bash {os.path.join(ROOT, 'scripts', 'package.sh')} build)")
    # The packages' targets: every target but the web one, which no package holds.
    packed = [t for _, _, ts in tables_mod.packages(tables) for t in ts]
    out.append("set_tests_properties(package.build PROPERTIES LABELS hosts FIXTURES_SETUP package "
               f"FIXTURES_REQUIRED \"{cmake_list(f'target:{t.name}' for t in packed)}\" TIMEOUT 600"
               + (f" ENVIRONMENT {env})" if env else ")"))
    test("package.contents", "package-check", LABELS="hosts", FIXTURES_REQUIRED="package", TIMEOUT=60)
    ref = cases.reference_host(tables)
    for h in hosts:
        k = kinds.kind_of(h)
        lock = {"RESOURCE_LOCK": f"wine-prefix:{os.path.basename(k.prefix())}"} if k.prefix() else {}
        for c in host_cases(k):
            need = [f"host:{h.name}", f"target:{tables.target_of(h).name}"]
            if c == "package":
                need.append("package")
            others = (ref, tables.twin(h)) if c == "agree" else \
                OWN_CHECKS[type(k)].case_hosts(tables, k, c) if c in own_cases(k) else []
            for other in others:
                if other and other is not h:
                    need += [f"host:{other.name}", f"target:{tables.target_of(other).name}"]
            test(f"pd.{h.name}.{c}", f"case {h.name} {c}", LABELS=cmake_list(["hosts", f"host:{h.name}", *k.labels]),
                 FIXTURES_REQUIRED=cmake_list(need), SKIP_RETURN_CODE=77, TIMEOUT=600 * k.slower(), **lock)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def cmd_package_test(tables):
    """The packages made (scripts/package.sh) and checked, and the tested one
    loaded in every host that runs Pd."""
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "package.sh"), "build"], check=True)
    hosts = [h for h in kinds.pd_hosts(tables.tested_hosts()) if kinds.kind_of(h).packaged]
    cmd_up(tables, [h.name for h in hosts])
    rep = report.Report(os.path.join(RESULTS, "package.contents.txt"))
    cases.package_contents(tables, rep)
    reps = [report.Report(os.path.join(RESULTS, f"pd.{h.name}.package.txt")) for h in hosts]
    for e in each(lambda hr: cases.package(tables, hr[0], os.path.join(RUNS, hr[0].name), hr[1]), list(zip(hosts, reps))):
        rep.failed(f"package: {e}")
    return max([rep.status()] + [r.status() for r in reps])


def cmd_deb_test(tables, version, installed, args):
    """deb-test VERSION [--installed] [ARCH...]: this machine's package installed
    and tested in the hosts of its files (with ZV_NATIVE_ONLY=1 the
    installed Pd alone), the other ARCHs' unpacked and tested."""
    native = kinds.native_arch()
    rep = report.Report(os.path.join(debtest.OUT, "results", "hosts.txt"))
    if os.environ.get("ZV_NATIVE_ONLY") == "1":
        native_hosts = [cases.reference_host(tables)]
    else:
        native_hosts = debtest.hosts_of(tables, native)
    others = [a for a in args if a != native]
    want = native_hosts + [h for a in others for h in debtest.hosts_of(tables, a)]
    cmd_up(tables, [h.name for h in want])
    if installed:
        debtest.test_installed(tables, version, native_hosts, rep)
    # The unpacked packages at once, each one's lines kept and printed whole.
    outputs = {a: io.StringIO() for a in others}
    reps = [report.Report(os.path.join(debtest.OUT, "results", f"unpacked-{a}.txt"), outputs[a]) for a in others]

    def unpacked(ar):
        debtest.test_unpacked(tables, version, ar[0], ar[1])
    errors = each(unpacked, list(zip(others, reps)))
    for a in others:
        print(outputs[a].getvalue(), end="")
    for e in errors:
        rep.failed(f"deb: {e}")
    return max([rep.status()] + [r.status() for r in reps])


def cmd_reliability(tables, which, plugin_dir, work, env):
    """badinput [--env NAME=VALUE...] PLUGIN_DIR WORK, valgrind PLUGIN_DIR WORK:
    the reliability runs in the installed Pd."""
    kind = kinds.kind_of(cases.reference_host(tables))
    rep = report.Report()
    plug, work = os.path.abspath(plugin_dir), os.path.abspath(work)
    if which == "badinput":
        cases.badinput(kind, plug, work, env, rep)
    else:
        cases.valgrind(kind, plug, work, rep)
    return rep.status()


def cmd_batch(tables, a):
    """batch [--host HOST] [--timeout S] DIR LOG PD-ARGUMENT...: a host's Pd
    (the installed one by default) in batch mode in DIR, printing into LOG."""
    host = tables.host(a.host) if a.host else cases.reference_host(tables)
    return pdrun.run_pd(kinds.kind_of(host), a.dir, [], a.log, a.timeout, None, a.pd_args)


def cmd_summary(prefix, folder=RESULTS, show=False):
    lines = report.gather(folder)
    if show:
        print("\n".join(lines))
    text, ok = report.summary_line(prefix, lines)
    print(text)
    return 0 if ok else 1


def native_host(tables, version):
    """The oldest host of the table that runs natively on this machine in single
    precision with a Pd of VERSION or later."""
    arch = kinds.native_arch()
    machine = tables_mod.machine_of_arch(arch) or arch
    found = [h for h in tables.hosts if h.run == "native" and h.system == "linux" and h.machine == machine
             and h.float == 32 and h.at_least(version) and kinds.kind_of(h).runs_pd]
    if not found:
        raise TableError(f"no host in the table runs Pd {version} or later natively here")
    return min(found, key=lambda h: h.version)


def cmd_stop(tables):
    seen = set()
    for h in tables.hosts:
        k = kinds.kind_of(h)
        p = k.prefix()
        if p and p not in seen and os.path.isdir(p):
            seen.add(p)
            with kinds.Locked(k.lock()):
                k.after()


def env_pair(text):
    """NAME=VALUE, as --env takes it."""
    name, eq, value = text.partition("=")
    if not name or not eq:
        raise argparse.ArgumentTypeError(f"{text}: NAME=VALUE")
    return name, value


def parsers():
    """The parser of each command's arguments, by its name; --help prints the
    usage at the top of this file."""
    found = {}

    def command(name, *args, **flags):
        p = found[name] = argparse.ArgumentParser(prog=f"zvrun {name}", add_help=False)
        for a in args:
            if a.endswith("..."):
                p.add_argument(a[:-3], nargs="*")
            else:
                p.add_argument(a)
        for f, kw in flags.items():
            p.add_argument(f, **kw)
        return p
    no_deps = {"--no-deps": dict(action="store_true", dest="no_deps")}
    command("list")
    command("deps", "names...")
    command("up", "names...", **no_deps)
    command("native", **{"version": dict(nargs="?", default="0")})
    command("pd", "host")
    command("build", "names...", **no_deps)
    command("importlib", "target")
    command("include")
    command("libpd")
    command("libpd-forms", **no_deps)
    command("case", "host", "names...")
    command("cases", **{"host": dict(nargs="?")})
    command("pd-tests", "names...", **{
        "--host": {}, "--plugin-dir": dict(default=os.path.join(ROOT, "build", "host")), "--no-path": dict(action="store_true"),
        "--out": dict(default=os.path.join(ROOT, "build", "pd-tests")), "--wavtool": dict(default=targets.WAVTOOL),
        "--timeout": dict(type=int, default=60), "--label": dict(default=""),
        "--env": dict(type=env_pair, action="append", default=[])})
    command("ctest", "file")
    command("summary", **{"--lines": dict(action="store_true"), "prefix": dict(nargs="?", default="hosts"),
                          "dir": dict(nargs="?", default=RESULTS)})
    command("report", "file", "outcome", "label...")
    command("meta", "folder")
    command("help-layout", "patch")
    command("screenshot", **{"dir": dict(nargs="?")})
    command("library-check", "folder")
    command("version")
    command("packages")
    command("sources-package")
    command("description")
    command("package-check")
    command("package-test")
    command("deb-archs")
    command("deb-test", "version", "archs...", **{"--installed": dict(action="store_true")})
    for name in ("badinput", "valgrind"):
        command(name, "plugin_dir", "work", **{"--env": dict(type=env_pair, action="append", default=[])})
    command("batch", "dir", "log", **{"--host": {}, "--timeout": dict(type=int, default=60),
                                      "pd_args": dict(nargs=argparse.REMAINDER)})
    command("stop")
    return found


def main(argv):
    if not argv or argv[0] in ("-h", "--help", "help"):
        print(__doc__.strip())
        return 0
    cmd = argv[0]
    p = parsers().get(cmd)
    if not p:
        sys.exit(f"zvrun: unknown command {cmd} (see python3 scripts/zvrun --help)")
    # Options and operands in any order, but for batch, whose operands end
    # with Pd's own options.
    a = p.parse_args(argv[1:]) if cmd == "batch" else p.parse_intermixed_args(argv[1:])
    tables = Tables()
    if cmd == "list":
        for h in tables.hosts:
            t = tables.target_of(h)
            print(f"{h.name} {h.kind} {h.pd} {h.system} {h.machine} {h.float} {t.name if t else '-'}")
    elif cmd == "deps":
        cmd_deps(tables, a.names)
    elif cmd == "up":
        cmd_up(tables, a.names, not a.no_deps)
    elif cmd == "native":
        print(native_host(tables, a.version).name)
    elif cmd == "pd":
        k = kinds.kind_of(tables.host(a.host))
        env = " ".join(f"{n}={v}" for n, v in k.env().items())
        print((f"env {env} " if env else "") + " ".join(k.command()))
    elif cmd == "build":
        return cmd_build(tables, a.names, not a.no_deps)
    elif cmd == "importlib":
        print(kinds.import_lib_of(tables, tables.target(a.target)).import_lib())
    elif cmd == "include":
        print(kinds.pd_include())
    elif cmd == "libpd":
        print(kinds.libpd_root())
    elif cmd == "libpd-forms":
        hosts = [h for h in tables.hosts if isinstance(kinds.kind_of(h), kinds.Libpd)]
        cmd_up(tables, [h.name for h in hosts], not a.no_deps)
        print(";".join(f"{kinds.kind_of(h).form()}={kinds.kind_of(h).folder}" for h in hosts))
    elif cmd == "case":
        return cmd_case(tables, a.host, a.names)
    elif cmd == "cases":
        print(" ".join(host_cases(kinds.kind_of(tables.host(a.host))) if a.host else cases.CASES))
    elif cmd == "pd-tests":
        return cmd_pd_tests(tables, a)
    elif cmd == "ctest":
        cmd_ctest(tables, a.file)
    elif cmd == "summary":
        return cmd_summary(a.prefix, a.dir, show=a.lines)
    elif cmd == "report":
        # report FILE OUTCOME LABEL: one result line, printed and kept in FILE.
        rep = report.Report()
        rep.results = a.file
        os.makedirs(os.path.dirname(os.path.abspath(a.file)), exist_ok=True)
        rep.add(a.outcome, " ".join(a.label))
    elif cmd == "meta":
        tables_mod.write_meta(a.folder)
    elif cmd == "help-layout":
        # Every canvas and box of the patch fits a screen, no cord crosses a box.
        text = open(a.patch).read()
        problems = helppatch.problems(text)
        for p in problems:
            print(f"help-layout: {p}", file=sys.stderr)
        canvases = helppatch.parse(text)
        print(f"help-layout: {len(canvases)} canvases, {sum(len(c.boxes) for c in canvases)} boxes, "
              f"{sum(len(c.cords) for c in canvases)} cords: {len(problems)} problems")
        return 1 if problems else 0
    elif cmd == "screenshot":
        # The help patch in Pd's own GUI on a virtual screen, into docs/.
        for f in screenshot.shoot(os.path.join(ROOT, "build", "host"), a.dir or os.path.join(ROOT, "docs")):
            print(f"screenshot: {f}")
    elif cmd == "library-check":
        problems = tables_mod.library_problems(a.folder)
        for p in problems:
            print(f"library-check: {p}", file=sys.stderr)
        return 1 if problems else 0
    elif cmd == "version":
        print(tables_mod.project_version())
    elif cmd == "packages":
        # One line a package: its file name, its description, its files, tab-separated.
        for dek, description, targets_of in tables_mod.packages(tables):
            print("\t".join([dek, description] + [t.file for t in targets_of]))
    elif cmd == "sources-package":
        print(tables_mod.sources_dek_name())
    elif cmd == "description":
        print(tables_mod.PACKAGE_DESCRIPTION)
    elif cmd == "package-check":
        rep = report.Report(os.path.join(RESULTS, "package.contents.txt"))
        cases.package_contents(tables, rep)
        return rep.status()
    elif cmd == "package-test":
        return cmd_package_test(tables)
    elif cmd == "deb-archs":
        print(" ".join(debtest.archs(tables)))
    elif cmd == "deb-test":
        return cmd_deb_test(tables, a.version, a.installed, a.archs)
    elif cmd in ("badinput", "valgrind"):
        return cmd_reliability(tables, cmd, a.plugin_dir, a.work, dict(a.env))
    elif cmd == "batch":
        return cmd_batch(tables, a)
    elif cmd == "stop":
        cmd_stop(tables)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except kinds.InstallFailed:
        sys.exit(1)  # its line is printed
    except (TableError, kinds.HostError) as e:
        sys.exit(f"zvrun: {e}")
