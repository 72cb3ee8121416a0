"""Runs a host's Pd in batch mode, and reads what it printed.

Pd prints into a file, never a pipe: wine's service processes keep a pipe
open. A run in a wine prefix holds the prefix's lock and ends with
`wineserver -k`, which would end any other run there. Pd exits 0 even when an
object fails to create, so a run is judged by its console."""
import os
import signal
import subprocess

from util import Locked

BANNER = "[dorva] z_varmo~: 1 inputs, 1 outputs"
FLAGS = ["-noprefs", "-nrt", "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr"]
# What a Pd for Windows adds to any console.
NRT_NOTE = "Pd compiled without realtime priority-support, ignoring '-nrt' flag"
TIMED_OUT = 124
# What wine prints when it could not start the program at all (seen now and
# then just after the prefix's server was ended): Pd never ran, so the run is
# made once more.
WINE_NOT_STARTED = b"ShellExecuteEx failed"


def run_pd(kind, cwd, opens, log, timeout=60, plugin_dir=None, options=(), prefix=(), env=None):
    """Runs KIND's Pd in CWD with Pd's OPTIONS, PLUGIN_DIR on its search path
    (none when None), opening each patch of OPENS in turn, printing into the
    file LOG; stopped after TIMEOUT seconds (times the host's slowness), killed
    5 s later. PREFIX goes before the command (valgrind, env ...). Returns
    Pd's exit status, TIMED_OUT when it was stopped."""
    cmd = list(prefix) + kind.command() + FLAGS + list(options)
    if plugin_dir is not None:
        cmd += ["-path", plugin_dir]
    for p in opens:
        cmd += ["-open", p]
    full_env = dict(os.environ, **kind.env())
    full_env.update(env or {})
    limit = timeout * kind.slower()
    lock = kind.lock()
    if lock:
        with Locked(lock):
            for attempt in (1, 2):
                try:
                    status = _run(cmd, cwd, log, limit, full_env)
                finally:
                    kind.after()
                with open(log, "rb") as f:
                    if attempt == 2 or WINE_NOT_STARTED not in f.read():
                        break
    else:
        status = _run(cmd, cwd, log, limit, full_env)
    with open(log, "rb") as f:
        text = f.read()
    if b"\r" in text:
        with open(log, "wb") as f:
            f.write(text.replace(b"\r\n", b"\n"))
    return status


def _run(cmd, cwd, log, limit, env):
    with open(log, "wb") as out:
        p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             env=env, start_new_session=True)
        try:
            return p.wait(limit)
        except subprocess.TimeoutExpired:
            _signal(p, signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                _signal(p, signal.SIGKILL)
                p.wait()
            return TIMED_OUT


def _signal(p, sig):
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass


def console(log):
    """The lines Pd printed, without the note a Pd for Windows adds."""
    with open(log, errors="replace") as f:
        text = f.read().rstrip("\n")
    return [line for line in text.split("\n") if line != NRT_NOTE] if text else []


def run_problems(status, lines, timeout, banners=1):
    """What is wrong with a run whatever the patch: its exit, objects that
    could not be created (Pd's only sign of a load failure in batch mode), and
    the banner not printed BANNERS times."""
    problems = []
    if status == TIMED_OUT:
        problems.append(f"Pd did not quit within {timeout}s")
    elif status != 0:
        problems.append(f"Pd exited with status {status}")
    if any("couldn't create" in line for line in lines):
        problems.append("an object could not be created")
    n = lines.count(BANNER)
    if banners is not None and n != banners:
        problems.append(f"expected the banner line {'once' if banners == 1 else f'{banners} times'}, found it {n} times")
    return problems


# The listing that the load patch (load_patch) prints.
LISTING = ["listing: vslider /z-varmo/chunk 1 1 1 10000 1", "listing: vslider /z-varmo/pitch 0 0 -120 120 1"]


def load_patch():
    """A patch that creates the object, lists its controls and quits: opened
    after the help patch, so that both must load."""
    return """#N canvas 0 0 400 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 z_varmo~;
#X obj 10 70 print listing;
#X obj 10 100 del 50;
#X msg 10 130 \\; pd quit;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 0 0 3 0;
#X connect 3 0 4 0;
"""


def loaded_cleanly(lines):
    """The console after the help patch and the load patch: the banner once and
    the listing, nothing else."""
    return lines.count(BANNER) == 1 and all(line in lines for line in LISTING) and \
        all(line == BANNER or line in LISTING for line in lines)


def loads_from(kind, work, folder, path, log, timeout=120, env=None):
    """Whether KIND's Pd, with PATH on its search path (None: none), opens
    FOLDER's help patch and then a patch that creates the object (written
    into WORK), and prints the banner once, the listing and nothing else; and
    what it printed."""
    with open(os.path.join(work, "load.pd"), "w") as f:
        f.write(load_patch())
    run_pd(kind, work, [f"{folder}/z_varmo~-help.pd", "load.pd"], log, timeout, path, env=env)
    lines = console(log)
    return loaded_cleanly(lines), lines
