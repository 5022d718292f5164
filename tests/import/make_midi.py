#!/usr/bin/python3
"""Writes the MIDI files that midi2mml's tests import, with mido, which
nobody here wrote: OUTDIR/song_F_D.mid for format F in 0 and 1 and
division D in 96, 480 and 960. Each holds a melody over chords on channel
1 (piano), a bass on channel 2 (fingered bass, panned left, a little
quieter), drums on channel 10, a tempo change from 120 to 100 bpm at bar 3,
and what a score cannot keep: a pitch bend in bar 4, the sustain pedal
down and up in bar 2, a lyric in bar 1 and a SysEx in bar 1."""
import sys

import mido

BAR = 4  # quarters


def song(division):
    q = division
    events = []  # (tick, order, message)

    def at(quarters, msg):
        events.append((round(quarters * q), len(events), msg))

    at(0, mido.MetaMessage('set_tempo', tempo=500000))
    at(2 * BAR, mido.MetaMessage('set_tempo', tempo=600000))
    at(0, mido.MetaMessage('lyrics', text='la'))
    at(0, mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01]))
    at(0, mido.Message('program_change', channel=0, program=0))
    at(0, mido.Message('program_change', channel=1, program=33))
    at(0, mido.Message('control_change', channel=1, control=10, value=0))
    at(0, mido.Message('control_change', channel=1, control=7, value=80))
    at(BAR, mido.Message('control_change', channel=0, control=64, value=127))
    at(BAR + 2, mido.Message('control_change', channel=0, control=64, value=0))
    at(3 * BAR + 1, mido.Message('pitchwheel', channel=0, pitch=1000))
    at(3 * BAR + 2, mido.Message('pitchwheel', channel=0, pitch=0))
    # The melody in eighths and a dotted quarter, the chords a half each.
    melody = [(72, 0.5), (74, 0.5), (76, 1.5), (77, 0.5), (79, 1), (81, 0.5), (79, 0.5),
              (77, 0.5), (76, 0.5), (74, 1)]
    t = 0
    for key, length in melody * 2:
        at(t, mido.Message('note_on', channel=0, note=key, velocity=100))
        at(t + length, mido.Message('note_off', channel=0, note=key, velocity=0))
        t += length
    chords = [(60, 64, 67), (60, 65, 69), (59, 62, 67), (60, 64, 67)] * 2
    for i, chord in enumerate(chords):
        for key in chord:
            at(2 * i, mido.Message('note_on', channel=0, note=key, velocity=80))
            at(2 * i + 2, mido.Message('note_off', channel=0, note=key, velocity=0))
    for i in range(4 * BAR):
        key = 36 if i % 2 == 0 else 43
        at(i, mido.Message('note_on', channel=1, note=key, velocity=90))
        at(i + 0.75, mido.Message('note_off', channel=1, note=key, velocity=0))
    for i in range(8 * BAR):
        key = 36 if i % 4 == 0 else 38 if i % 4 == 2 else 42
        at(i / 2, mido.Message('note_on', channel=9, note=key, velocity=100))
        at(i / 2 + 0.25, mido.Message('note_off', channel=9, note=key, velocity=0))
    # A note-off before a note-on at one tick.
    events.sort(key=lambda e: (e[0], e[2].type != 'note_off', e[1]))
    return events


def track(events):
    out = mido.MidiTrack()
    last = 0
    for tick, _, msg in events:
        out.append(msg.copy(time=tick - last))
        last = tick
    return out


def main():
    outdir = sys.argv[1]
    for division in (96, 480, 960):
        events = song(division)
        for fmt in (0, 1):
            mid = mido.MidiFile(type=fmt, ticks_per_beat=division)
            if fmt == 0:
                mid.tracks.append(track(events))
            else:
                meta = [e for e in events if e[2].is_meta]
                mid.tracks.append(track(meta))
                for ch in (0, 1, 9):
                    mid.tracks.append(track([e for e in events if not e[2].is_meta and
                                             getattr(e[2], 'channel', 0) == ch]))
            mid.save('%s/song_%d_%d.mid' % (outdir, fmt, division))


if __name__ == '__main__':
    main()
