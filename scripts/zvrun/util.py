"""What every part of the runner uses: the project's folder, the host
cache's place, the error a host raises, a log line, a command run, a lock,
the apt installs of scripts/deps.sh and the dpkg queries of this machine, and
a file's digest. It imports no other module of the runner."""
import fcntl
import hashlib
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class HostError(Exception):
    pass


class InstallFailed(HostError):
    """An install that scripts/deps.sh has already said in one line failed."""


def log(text):
    print(f"hosts: {text}", file=sys.stderr, flush=True)


def cache_dir():
    d = os.environ.get("ZV_HOSTS_DIR")
    if not d:
        if os.geteuid() == 0:
            d = "/var/cache/z_varmo/hosts"
        else:
            d = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "z_varmo", "hosts")
    return d


class Locked:
    """An exclusive flock on PATH, held inside a with block."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.f = open(self.path, "a")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()


def sh(cmd, log_path=None, cwd=None, env=None):
    """Runs CMD (a list); its output goes to LOG_PATH (or is kept). Fails with
    the output's tail."""
    out = open(log_path, "w") if log_path else subprocess.PIPE
    try:
        r = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.STDOUT, text=True)
    finally:
        if log_path:
            out.close()
    if r.returncode != 0:
        text = open(log_path).read() if log_path else r.stdout
        raise HostError(f"{' '.join(cmd)} failed ({r.returncode}):\n" + "\n".join(text.splitlines()[-30:]))
    return r.stdout


def deps(*functions, purpose=None):
    """Runs the named functions of scripts/deps.sh (apt installs, once each),
    for PURPOSE (the hosts or targets that need them, named in the line a
    failed install prints). What apt prints goes to stderr: stdout is the
    runner's answer to a command."""
    if functions:
        env = dict(os.environ, ZV_FOR=purpose) if purpose else None
        r = subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && " + " && ".join(functions)],
                           stdin=subprocess.DEVNULL, stdout=sys.stderr, env=env)
        if r.returncode != 0:
            raise InstallFailed(f"the install for {purpose or 'the runner'} failed")


def installed_version(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def native_arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()


def system_release():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def file_digest(path):
    """A file's SHA-256, hex, read a megabyte at a time (source tarballs)."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def zig_paths():
    """The zig program, the folder for its caches and the folder of LLVM's
    programs (scripts/deps.sh's need_zig installs them)."""
    out = subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && zig_paths && "
                          "printf '%s\\n' \"$ZV_ZIG\" \"$ZV_ZIG_CACHE\" \"$ZV_LLVM_BIN\""],
                         capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL).stdout.split("\n")
    return tuple(out[:3])


def zig_defines(paths):
    """What a CMake build with a Zig toolchain is told (cmake/toolchains/zig.cmake)."""
    zig, cache, llvm_bin = paths
    return [f"-DZV_ZIG={zig}", f"-DZV_ZIG_CACHE={cache}", f"-DZV_LLVM_BIN={llvm_bin}"]
