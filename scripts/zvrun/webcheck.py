"""The web hosts' own checks (the kind web, kinds.Web), after the real-Pd
cases and the agreement render that they run as any Pd does:

    arithmetic   (Node) the processor's unit tests, render_hash and (SIMD)
                 fmath_hash compiled to wasm and run by node, their hashes
                 against the native build's (build/tests/processor)
    example      (Node, SIMD) docs/WEB.md's example of linking the library
                 into an Emscripten build of libpd
    agree-libpd  the host's agreement renders against the native libpd's
    page         (Chromium, SIMD) the browser test of the page of web/"""
import os
import shutil
import subprocess
import sys

import cases
import kinds
import patches
import pdrun
import targets
from util import ROOT, HostError

TESTS = os.path.join(ROOT, "tests", "web")


def case_names(kind):
    own = ("agree-libpd",)
    if kind.host.run == "node":
        return own + ("arithmetic",) + (("example",) if kind.form() == "simd" else ())
    return own + (("page",) if kind.form() == "simd" else ())


def case_hosts(tables, kind, name):
    # The page's render must match the reference host's.
    return [cases.reference_host(tables)] if name == "page" else []


def run_case(tables, kind, name, report):
    target = tables.target_of(kind.host)
    if name == "arithmetic":
        arithmetic(target, kind.form(), report)
    elif name == "agree-libpd":
        agree_libpd(tables, kind.host, report)
    elif name == "example":
        example(target, report)
    else:
        page_test(tables, target, kind, report)


def example(target, report):
    """The example of docs/WEB.md: built by the web target's build, run by
    node (an octave above its 441 Hz, counted by zero crossings), and found
    in docs/WEB.md word for word."""
    rc, text = _node(os.path.join(target.build_dir, "web", "example.js"))
    last = text.strip().splitlines()[-1] if text.strip() else ""
    hz = last.split()[0] if last.endswith(" Hz") else ""
    ok = rc == 0 and hz.isdigit() and 860 <= int(hz) <= 900
    report.check(ok, f"example: tests/web/example.c in node: {last}" if ok
                 else f"example: tests/web/example.c in node, exit status {rc}, printed {last!r}, not about 880 Hz",
                 text.splitlines()[-20:])
    r = subprocess.run(["cmake", f"-DREADME={ROOT}/docs/WEB.md", f"-DEXAMPLE={TESTS}/example.c", "-P",
                        os.path.join(ROOT, "tests", "libpd", "readme_example.cmake")], capture_output=True, text=True)
    report.check(r.returncode == 0, "example: docs/WEB.md holds tests/web/example.c word for word" if r.returncode == 0
                 else "example: docs/WEB.md does not hold tests/web/example.c word for word", r.stderr.splitlines())


# The batch Pd of tests/web/pd_batch.c built natively on libpd with one
# instance, by the native build (tests/libpd, with ZV_LIBPD_FORMS).
LIBPD_BATCH = os.path.join(ROOT, "build", "tests", "libpd", "libpd_batch")


class NativeLibpd:
    """The native libpd's batch Pd, run as a host's Pd is (pdrun.run_pd)."""
    def __init__(self):
        self.host = None

    def command(self):
        return [LIBPD_BATCH]

    def env(self):
        return {}

    def lock(self):
        return None

    def slower(self):
        return 1


def agree_libpd(tables, host, report):
    """HOST's agreement renders against the native libpd's of the same patch."""
    if not os.access(LIBPD_BATCH, os.X_OK):
        report.failed(f"{host.name}: no native libpd batch Pd to compare with ({LIBPD_BATCH}: the native build "
                      "makes it with ZV_LIBPD_FORMS, as scripts/test.sh builds)")
        return
    for rate in cases.AGREE_RATES:
        problems = cases.agree_render(tables, host, rate, targets.WAVTOOL, targets.OUT, fresh=False)
        d = os.path.join(targets.OUT, "agree", str(rate), f"{host.name}.native-libpd")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        patches.agree(os.path.join(d, "agree.pd"), os.path.join(d, "in.wav"))
        log = os.path.join(d, "pd.log")
        status = pdrun.run_pd(NativeLibpd(), d, ["agree.pd"], log, 120, None, ["-r", str(rate)])
        problems += pdrun.run_problems(status, pdrun.console(log), 120)
        if problems:
            report.failed(f"{host.name}: at {rate} Hz, the renders did not run ({d})", problems)
            continue
        mine = os.path.join(targets.OUT, "agree", str(rate), host.name, "out.wav")
        cases.compare_renders(targets.WAVTOOL, mine, os.path.join(d, "out.wav"), f"{host.name}: at {rate} Hz",
                              "the native libpd's render", report)


# The page's controls as it starts, and its demo phrase's "up a fifth".
PAGE_PITCH, PAGE_CHUNK = 70, 2205


def wav_frames(path):
    """The frames of a WAV file of one channel of 32-bit floats (Pd's soundfiler's)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return size // 4
        at += 8 + size + (size & 1)
    raise HostError(f"{path}: no data chunk")


def page_test(tables, target, kind, report):
    """The browser test of the page (tests/web/page-test.js), served as
    scripts/web.sh serves it, against the reference host's render of the
    page's demo phrase with the page's controls. Its picture is left in the
    case's folder (scripts/web.sh --screenshot copies it into docs/)."""
    site = os.path.join(target.build_dir, "web", "site")
    work = os.path.join(targets.OUT, "runs", kind.host.name, "page")
    native = os.path.join(work, "native")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(native)
    ref = cases.reference_host(tables)
    shutil.copy(os.path.join(site, "demo.wav"), os.path.join(native, "in.wav"))
    frames = wav_frames(os.path.join(native, "in.wav"))
    patches.page(os.path.join(native, "page.pd"), frames, PAGE_PITCH, PAGE_CHUNK)
    log = os.path.join(native, "pd.log")
    status = pdrun.run_pd(kinds.kind_of(ref), native, ["page.pd"], log, 120, targets.plugin_folder(tables, ref),
                          ["-r", "44100"])
    problems = pdrun.run_problems(status, pdrun.console(log), 120)
    if problems:
        report.failed(f"page: the reference render in {ref.name} did not run ({log})", problems)
        return
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "scripts", "zvrun", "webserve.py"), site, "0"],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        url = server.stdout.readline().strip()
        r = subprocess.run(["node", os.path.join(TESTS, "page-test.js"), url, os.path.join(native, "out.wav"), work],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, **kind.env()), timeout=300)
    finally:
        server.terminate()
        server.wait()
    lines = r.stdout.splitlines()
    for line in lines:
        if line.startswith(("PASS ", "FAIL ")):
            (report.passed if line.startswith("PASS") else report.failed)(line[5:] + (f" (against {ref.name})"
                                                                                   if "native" in line else ""))
    if r.returncode and not any(x.startswith("FAIL ") for x in lines):
        report.failed("page: the browser test failed", lines[-30:])


def _node(path, *args):
    r = subprocess.run(["node", path] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout


# The pool of workers of the wasm fmath_hash (cmake/Web.cmake).
FMATH_THREADS = 4


def arithmetic(target, form, report):
    """The processor's unit tests in wasm, and its hashes against the native
    build's: equal hashes mean the same bits."""
    d = os.path.join(target.build_dir, "tests", "processor")
    suffix = "" if form == "simd" else "-scalar"
    what = f"wasm {'SIMD' if form == 'simd' else 'scalar'}"
    for test in ("test_processor", "test_processor_equivalence"):
        rc, text = _node(os.path.join(d, f"{test}{suffix}.js"))
        summary = [x for x in text.splitlines() if x.startswith(("[  PASSED", "[  FAILED"))]
        report.check(rc == 0, f"{what}: {test}: {'; '.join(summary[:2]) or 'no summary'}", text.splitlines()[-30:])
    native = os.path.join(ROOT, "build", "tests", "processor")
    # fmath_hash's threads: no more than the wasm build's pool of workers,
    # since node starts a worker beyond them only once the main thread, which
    # waits for them, lets it.
    threads = str(min(os.cpu_count() or 2, FMATH_THREADS))
    hashes = [("render_hash", ())] + ([("fmath_hash", (threads,))] if form == "simd" else [])
    for tool, args in hashes:
        rc, mine = _node(os.path.join(d, f"{tool}{suffix}.js"), *args)
        ref = os.path.join(native, tool)
        if not os.access(ref, os.X_OK):
            report.failed(f"{what}: no native {tool} to compare with ({ref}: run scripts/build.sh)")
            continue
        r = subprocess.run([ref] + list(args), capture_output=True, text=True)
        if rc or r.returncode:
            report.failed(f"{what}: {tool} failed", (mine + r.stdout + r.stderr).splitlines())
            continue
        # render_hash: the hash; fmath_hash: the cosine's and the power's.
        lines = mine.splitlines()
        got = lines[0].split()[0] if tool == "render_hash" else " ".join(x.split()[1] for x in lines[:2])
        want = r.stdout.split()[0] if tool == "render_hash" else \
            " ".join(x.split()[1] for x in r.stdout.splitlines()[:2])
        lanes = [x for x in lines if x.startswith("lanes ")]
        ok = got == want and all("equal to" in x for x in lanes)
        report.check(ok, f"{what}: {tool} {got}, {'equal to' if got == want else 'not'} the native build's {want}"
                     + (f"; {', '.join(lanes)}" if lanes else ""), lines)
