#!/usr/bin/env python3
"""The examples of the README and the docs still print what they show.

    check_examples.py --fit VARNHOLT_FIT --module LIBVARNHOLT FILE_OR_DIR...

Only the fenced blocks marked with an HTML comment on the line before them
are checked; every other block is prose and left alone:

    <!-- checked -->                 a block of "$ command" lines, each followed
                                     by its standard output; or of Python's
                                     ">>> " lines (run by doctest); or of shell
                                     commands alone, whose standard output is
                                     the next fenced block
    <!-- checked: COMMAND -->        the block is the standard output of
                                     COMMAND (a shell command line)

A line "..." in an expected output stands for any number of lines (doctest's
ELLIPSIS, "..." within a line, works in the Python blocks). Commands run with
bash from the top of the tree, with "varnholt-fit" on the PATH the build's
and VARNHOLT_LIB the module built beside it (VARNHOLT_ENGINE the engine
there); Python imports the package of
the source tree. R's examples are R CMD check's (bindings/r).
"""
import argparse
import doctest
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MARK = re.compile(r"^<!--\s*checked(?::\s*(.*?))?\s*-->\s*$")
FENCE = re.compile(r"^(```+)\s*([\w-]*)\s*$")


def blocks(path):
    """(line number, marker command or None, language, lines) of each marked
    block, and the block that follows it (or None)."""
    lines = open(path, encoding="utf-8").read().splitlines()
    fenced, i = [], 0  # every fenced block: (start line, language, body, marked, command)
    pending = None
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            pending = m.group(1) or ""
            i += 1
            continue
        f = FENCE.match(lines[i])
        if f:
            j = i + 1
            while j < len(lines) and lines[j].strip() != f.group(1):
                j += 1
            fenced.append((i + 1, f.group(2), lines[i + 1:j], pending))
            pending = None
            i = j + 1
            continue
        if lines[i].strip():
            pending = None  # a marker belongs to the block right below it
        i += 1
    for k, (line, lang, body, mark) in enumerate(fenced):
        if mark is not None:
            following = fenced[k + 1][2] if k + 1 < len(fenced) else None
            yield line, mark, lang, body, following


def matches(expected, actual):
    """expected (lines, "..." standing for any lines) against actual lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0].rstrip() == actual[0].rstrip() and matches(expected[1:], actual[1:])


def shell(command, env):
    r = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, capture_output=True, text=True,
                       timeout=240)
    if r.returncode != 0:
        raise AssertionError(f"exit status {r.returncode}: {r.stderr.strip()}")
    return r.stdout.splitlines()


def prompted(body):
    """The "$ command" lines of a block and the output shown under each."""
    runs = []
    for line in body:
        if line.startswith("$ "):
            runs.append((line[2:], []))
        elif runs:
            runs[-1][1].append(line)
        else:
            raise AssertionError(f"output before the first '$ ' line: {line!r}")
    return runs


def check_doctest(name, body):
    import varnholt  # noqa: F401  (the source tree's, found through sys.path)
    test = doctest.DocTestParser().get_doctest("\n".join(body) + "\n", {}, name, name, 0)
    out = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    cwd = os.getcwd()
    os.chdir(ROOT)
    try:
        runner.run(test, out=out.append)
    finally:
        os.chdir(cwd)
    if runner.failures:
        raise AssertionError("".join(out))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--fit", required=True, help="the built varnholt-fit")
    ap.add_argument("--module", required=True, help="the built module, libvarnholt.so")
    ap.add_argument("paths", nargs="+", help="markdown files, or folders of them")
    args = ap.parse_args()

    bindir = tempfile.mkdtemp(prefix="varnholt-docs-")
    os.symlink(os.path.abspath(args.fit), os.path.join(bindir, "varnholt-fit"))
    env = dict(os.environ)
    module = os.path.abspath(args.module)
    env.update(PATH=bindir + os.pathsep + env.get("PATH", ""), VARNHOLT_LIB=module,
               VARNHOLT_ENGINE=os.path.join(os.path.dirname(module), "libvarnholt-fit.so.1"),
               PYTHONPATH=os.path.join(ROOT, "bindings", "python"), MPLBACKEND="Agg")
    os.environ.update(VARNHOLT_LIB=env["VARNHOLT_LIB"], VARNHOLT_ENGINE=env["VARNHOLT_ENGINE"])
    sys.path.insert(0, env["PYTHONPATH"])

    files = []
    for p in args.paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith(".md"))
        else:
            files.append(p)
    checked = failed = 0
    for path in files:
        rel = os.path.relpath(path, ROOT)
        for line, mark, lang, body, following in blocks(path):
            where = f"{rel}:{line}"
            checked += 1
            try:
                if mark:  # the block is the output of the marker's command
                    got = shell(mark, env)
                    if not matches(body, got):
                        raise AssertionError("prints:\n" + "\n".join(got))
                elif body and body[0].startswith(">>> "):
                    check_doctest(where, body)
                elif body and body[0].startswith("$ "):
                    for command, want in prompted(body):
                        got = shell(command, env)
                        if not matches(want, got):
                            raise AssertionError(f"$ {command}\nprints:\n" + "\n".join(got))
                else:  # commands whose output is the next block
                    if following is None:
                        raise AssertionError("no block of output follows the commands")
                    got = shell("\n".join(body), env)
                    if not matches(following, got):
                        raise AssertionError("prints:\n" + "\n".join(got))
                print(f"ok  {where} ({lang or 'text'})")
            except AssertionError as e:
                failed += 1
                print(f"FAIL {where}: {e}")
    print(f"{checked} examples checked, {failed} failed")
    if checked == 0:
        print("no marked example found")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
