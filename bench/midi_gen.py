#!/usr/bin/env python3
"""Writes a Standard MIDI File of about the size asked (in MB) for midi2mml's
row of the benchmark: format 1 at 480 ticks a quarter, a conductor with
tempo changes, and sixteen tracks of notes in running status, chords on
some channels, drums on channel 10, volume and pan on the way. The bytes
depend on the size alone."""
import random
import struct
import sys


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def track(events):
    return b'MTrk' + struct.pack('>I', len(events)) + events


def main():
    megabytes = float(sys.argv[1])
    out = sys.argv[2]
    random.seed(10)
    per_track = int(megabytes * 1e6 / 17)
    tracks = []
    conductor = bytearray()
    for bar in range(0, 4000):
        us = 400000 + random.randrange(300000)
        conductor += vlq(0 if bar == 0 else 1920) + b'\xff\x51\x03' + us.to_bytes(3, 'big')
    conductor += b'\x00\xff\x2f\x00'
    tracks.append(track(bytes(conductor)))
    for ch in range(16):
        t = bytearray()
        t += b'\x00' + bytes([0xC0 | ch, ch * 8 % 128])
        t += b'\x00' + bytes([0xB0 | ch, 10, ch * 8 % 128])
        status = bytes([0x90 | ch])  # once, then running status
        chord = 3 if ch % 4 == 0 else 1
        key = 48 + ch
        while len(t) < per_track:
            length = random.choice((120, 240, 240, 480, 360, 60))
            keys = [key + 4 * k for k in range(chord)]
            for i, k in enumerate(keys):
                t += vlq(0) + status + bytes([k, 60 + random.randrange(60)])
                status = b''
            for i, k in enumerate(keys):
                t += vlq(length if i == 0 else 0) + bytes([k, 0])
            key = max(30, min(90, key + random.choice((-2, -1, 1, 2))))
        t += b'\x00\xff\x2f\x00'
        tracks.append(track(bytes(t)))
    with open(out, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), 480) + b''.join(tracks))


if __name__ == '__main__':
    main()
