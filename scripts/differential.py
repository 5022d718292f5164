#!/usr/bin/env python3
"""Compares two builds of the tools on every score the project has.

    scripts/differential.py BEFORE_DIR AFTER_DIR [SCORE_DIR_OR_FILE...]

BEFORE_DIR and AFTER_DIR each hold an mml2yex (and, where built, yexdump
and yexplay). Every score is compiled by both, plain and with --lint, each
time in a fresh directory under the same name, and the YEX bytes, standard
output, standard error and exit status must match. Where both directories
have yexdump, each mode of it is run on the YEX file the score gave; with
--play, yexplay's MIDI file too. The scores: fuzz/seeds, examples, the
shared corpus, the fuzz corpora of build-fuzz/ where present, and any
directories or files named on the command line.

Prints one line per difference (at most --show of them) and a count; the
status is 1 when anything differs.
"""
import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

DUMP_MODES = [[], ["--summary"], ["--check"], ["--mml"], ["--svg"], ["--svg", "--lanes"]]


def score_files(extra):
    dirs = [ROOT / "fuzz" / "seeds", ROOT / "examples",
            pathlib.Path(os.environ.get("MML2YEX_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))]
    for target in ("compile_fuzz", "one_read_fuzz"):
        dirs.append(ROOT / "build-fuzz" / "corpus" / target)
    dirs += [pathlib.Path(p) for p in extra]
    files = []
    for d in dirs:
        if d.is_file():
            files.append(d)
        elif d.is_dir():
            files += sorted(p for p in d.iterdir() if p.is_file())
    # The same bytes twice need one run only.
    seen, unique = set(), []
    for f in files:
        digest = hashlib.sha1(f.read_bytes()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            unique.append(f)
    return unique


def run(cmd, cwd, stdin=subprocess.DEVNULL):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=stdin, capture_output=True, timeout=120)
        return (p.returncode, p.stdout, p.stderr)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", b"")


def outcome(bindir, score, args):
    """Everything one build does with one score, as a dict of named results."""
    results = {}
    with tempfile.TemporaryDirectory(prefix="mml2yex-diff-") as tmp:
        shutil.copyfile(score, os.path.join(tmp, "s.mml"))
        for lint in ([], ["--lint"]):
            yex = os.path.join(tmp, "s.yex")
            if os.path.exists(yex):
                os.remove(yex)
            key = "mml2yex " + " ".join(lint + ["s"])
            results[key] = run([os.path.join(bindir, "mml2yex")] + lint + ["s"], tmp)
            results[key + " -> s.yex"] = (pathlib.Path(yex).read_bytes()
                                          if os.path.exists(yex) else None)
        yexdump = os.path.join(bindir, "yexdump")
        if args.dump and os.path.exists(os.path.join(tmp, "s.yex")):
            for mode in DUMP_MODES:
                results["yexdump " + " ".join(mode)] = run([yexdump] + mode + ["s.yex"], tmp)
        yexplay = os.path.join(bindir, "yexplay")
        if args.play and os.path.exists(os.path.join(tmp, "s.yex")):
            results["yexplay -o s.mid"] = run([yexplay, "-o", "s.mid", "s.yex"], tmp)
            mid = os.path.join(tmp, "s.mid")
            results["yexplay -> s.mid"] = pathlib.Path(mid).read_bytes() if os.path.exists(mid) else None
    return results


def compare(score, args):
    before = outcome(args.before, score, args)
    after = outcome(args.after, score, args)
    diffs = []
    for key in sorted(set(before) | set(after)):
        if before.get(key) != after.get(key):
            b, a = before.get(key), after.get(key)
            if isinstance(b, tuple) and isinstance(a, tuple):
                parts = [name for name, x, y in zip(("status", "stdout", "stderr"), b, a) if x != y]
                detail = ", ".join(parts)
                if "stderr" in parts or "stdout" in parts:
                    i = 2 if "stderr" in parts else 1
                    detail += ": before %r, after %r" % (b[i][:200], a[i][:200])
            else:
                detail = "bytes differ"
            diffs.append("%s: %s: %s" % (score, key, detail))
    return diffs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("scores", nargs="*")
    parser.add_argument("--play", action="store_true", help="compare yexplay's MIDI files too")
    parser.add_argument("--no-dump", dest="dump", action="store_false", help="leave yexdump out")
    parser.add_argument("--show", type=int, default=40)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    args.before, args.after = os.path.abspath(args.before), os.path.abspath(args.after)
    for d in (args.before, args.after):
        if not os.path.exists(os.path.join(d, "mml2yex")):
            sys.exit("differential.py: no mml2yex in %s" % d)
    args.dump = args.dump and all(os.path.exists(os.path.join(d, "yexdump"))
                                  for d in (args.before, args.after))
    args.play = args.play and all(os.path.exists(os.path.join(d, "yexplay"))
                                  for d in (args.before, args.after))
    scores = score_files(args.scores)
    differing = 0
    shown = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for diffs in pool.map(lambda s: compare(s, args), scores):
            if diffs:
                differing += 1
            for line in diffs:
                if shown < args.show:
                    print(line)
                    shown += 1
    modes = "plain and --lint" + (", yexdump's modes" if args.dump else "") + (
        ", yexplay's MIDI" if args.play else "")
    print("differential: %d scores (%s): %d differ" % (len(scores), modes, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
