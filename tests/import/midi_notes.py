#!/usr/bin/python3
"""The notes of MIDI files as mido reads them, for comparing two files:
each note's key, start and length in quarter notes, its velocity, and its
channel's program, CC 7 and CC 10 when it starts, the channels themselves
left out. With two files, prints the notes that differ and fails."""
import sys
from collections import Counter

import mido


def notes(path):
    mid = mido.MidiFile(path)
    tpq = mid.ticks_per_beat
    state = {}
    sounding = {}
    out = Counter()
    tick = 0
    for msg in mido.merge_tracks(mid.tracks):
        tick += msg.time
        if msg.is_meta or not hasattr(msg, 'channel'):
            continue
        ch = state.setdefault(msg.channel, {'program': 0, 7: 100, 10: 64})
        if msg.type == 'program_change':
            ch['program'] = msg.program
        elif msg.type == 'control_change' and msg.control in (7, 10):
            ch[msg.control] = msg.value
        elif msg.type == 'note_on' and msg.velocity > 0:
            drum = msg.channel == 9
            sounding[(msg.channel, msg.note)] = (tick, msg.velocity,
                                                 None if drum else ch['program'],
                                                 ch[7], ch[10])
        elif msg.type in ('note_off', 'note_on'):
            begun = sounding.pop((msg.channel, msg.note), None)
            if begun:
                start, velocity, program, volume, pan = begun
                out[(msg.note, start / tpq, (tick - start) / tpq, velocity, program,
                     volume, pan)] += 1
    return out


def main():
    if len(sys.argv) == 2:
        for n in sorted(notes(sys.argv[1]).elements(), key=lambda n: (n[1], n[0])):
            print(*n)
        return 0
    a, b = notes(sys.argv[1]), notes(sys.argv[2])
    if a == b:
        return 0
    for n, count in sorted(((a - b) + (b - a)).items(), key=lambda x: (x[0][1], x[0][0]))[:20]:
        print(('only in %s: ' % (sys.argv[1] if a[n] > b[n] else sys.argv[2])), n, count)
    return 1


if __name__ == '__main__':
    sys.exit(main())
