"""The one reporter: a PASS, FAIL or SKIP line for each check, kept in a
results file when one is given, and the closing "N passed, N failed" line."""
import glob
import os
import sys

OUTCOMES = ("PASS", "FAIL", "SKIP")


class Report:
    def __init__(self, results=None, out=None):
        self.results = results
        self.out = out or sys.stdout
        self.lines = []
        if results:
            os.makedirs(os.path.dirname(results), exist_ok=True)
            open(results, "w").close()

    def add(self, outcome, label, details=()):
        """Prints "OUTCOME LABEL", then each line of DETAILS indented."""
        assert outcome in OUTCOMES
        line = f"{outcome} {label}"
        self.lines.append(line)
        print(line, file=self.out, flush=True)
        for d in details:
            print(f"    {d}", file=self.out, flush=True)
        if self.results:
            with open(self.results, "a") as f:
                f.write(line + "\n")

    def passed(self, label):
        self.add("PASS", label)

    def failed(self, label, details=()):
        self.add("FAIL", label, details)

    def skipped(self, label):
        self.add("SKIP", label)

    def check(self, ok, label, details=()):
        if ok:
            self.passed(label)
        else:
            self.failed(label, details)
        return ok

    def count(self, outcome):
        return sum(1 for line in self.lines if line.startswith(outcome + " "))

    def status(self):
        """The exit status: 1 when a check failed, 77 (skipped) when every check
        was skipped, else 0."""
        if self.count("FAIL"):
            return 1
        if self.lines and self.count("SKIP") == len(self.lines):
            return 77
        return 0


def summary_line(prefix, lines):
    p = sum(1 for x in lines if x.startswith("PASS "))
    f = sum(1 for x in lines if x.startswith("FAIL "))
    s = sum(1 for x in lines if x.startswith("SKIP "))
    text = f"{prefix}: {p} passed, {f} failed"
    return text + (f", {s} skipped" if s else ""), f == 0


def gather(folder):
    """Every result line in the results files of FOLDER, in the files' order."""
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "*.txt"))):
        with open(path) as f:
            lines += [x.rstrip("\n") for x in f if x.split(" ", 1)[0] in OUTCOMES]
    return lines
