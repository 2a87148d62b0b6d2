#!/usr/bin/env python3
"""Writes the ringtone of incoming calls, call-notification.wav.

The sound is made here from sine tones, so the same file comes out on every run: two short chimes of a fifth
(660 Hz and 990 Hz with a soft octave above), then a rest, about two seconds in all; the call dialog repeats it.
Format: RIFF/WAVE, integer PCM, stereo, 44100 samples per second, 16 bits, with a small LIST/INFO chunk naming
the maker between the "fmt " and the "data" chunk.

Usage: call-notification.py OUTPUT.wav
"""

import math
import struct
import sys

RATE = 44100
CHANNELS = 2
BITS = 16


def chime(seconds, amplitude):
    """One chime: a quick rise, then an exponential fade."""
    samples = []
    count = int(seconds * RATE)
    for n in range(count):
        t = n / RATE
        attack = min(1.0, t / 0.008)
        fade = math.exp(-5.0 * t / seconds)
        release = min(1.0, (count - n) / (0.01 * RATE))
        tone = (math.sin(2 * math.pi * 660 * t)
                + 0.8 * math.sin(2 * math.pi * 990 * t)
                + 0.25 * math.sin(2 * math.pi * 1320 * t)) / 2.05
        samples.append(amplitude * attack * fade * release * tone)
    return samples


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def pcm16_stereo(samples):
    frames = bytearray()
    for value in samples:
        level = max(-32768, min(32767, int(round(value * 32767))))
        frames += struct.pack("<hh", level, level)
    return bytes(frames)


def chunk(chunk_id, body):
    pad = b"\0" if len(body) % 2 else b""
    return chunk_id + struct.pack("<I", len(body)) + body + pad


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    samples = chime(0.35, 0.45) + silence(0.1) + chime(0.35, 0.45) + silence(1.2)
    block_align = CHANNELS * BITS // 8
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * block_align, block_align, BITS)
    info = chunk(b"LIST", b"INFO" + chunk(b"ISFT", b"Vorlan ringer\0"))
    body = b"WAVE" + chunk(b"fmt ", fmt) + info + chunk(b"data", pcm16_stereo(samples))
    with open(sys.argv[1], "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main()
