#!/usr/bin/env python3
"""How soon yexplay --play is heard: the time from its start to the first
sample of sound that reaches the device, through ALSA's file plugin writing
into a FIFO that this script reads. Prints the median, the lowest and the
highest, in milliseconds, of `runs` runs.

usage: play_start.py YEXPLAY SONG RUNS
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def once(yexplay, song):
    with tempfile.TemporaryDirectory() as home:
        fifo = os.path.join(home, "sound")
        os.mkfifo(fifo)
        with open(os.path.join(home, ".asoundrc"), "w") as rc:
            rc.write('pcm.!default {\n  type file\n  slave.pcm "null"\n'
                     f'  file "{fifo}"\n  format "raw"\n}}\n')
        env = dict(os.environ, HOME=home)
        started = time.monotonic()
        run = subprocess.Popen([yexplay, "--play", song], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        heard = None
        with open(fifo, "rb") as sound:
            while True:
                block = sound.read(4096)
                if not block:
                    break
                if heard is None and any(block):
                    heard = time.monotonic() - started
        _, err = run.communicate()
        if run.returncode != 0 or heard is None:
            sys.exit(f"yexplay --play {song} failed: {err.decode()}")
        return heard * 1000


def main():
    yexplay, song, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    once(yexplay, song)  # the warm-up
    times = sorted(once(yexplay, song) for _ in range(runs))
    print(f"{statistics.median(times):.1f}\t{times[0]:.1f}\t{times[-1]:.1f}")


if __name__ == "__main__":
    main()
