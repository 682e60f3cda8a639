#!/usr/bin/env python3
"""Writes the sample captures and the stand-in engines' data files.

The captures are one second at 16 kHz, 16-bit, three channels: two
microphones, then one reference channel. In loud_key_phrase.wav the
microphones carry a loud tone from 300 ms to 600 ms; in quiet_speech.wav
they carry a murmur that never gets loud. The stand-in wake-word engine
takes a phrase as spoken when the preprocessed stream holds a run of loud
10-ms frames as long as its data file asks.

Run from anywhere: python3 samples/make_samples.py
"""
import math
import os
import struct
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 16000
FRAMES_10MS = RATE // 100
LENGTH_10MS = 100

# The stand-in detector's data: magic "QWWD", loudness threshold (peak 16-bit
# amplitude), loud 10-ms frames in a row that make a detection, score.
DETECTOR = "<IIIf"
DETECTOR_MAGIC = 0x44575751


class Noise:
    """A small deterministic noise source, so that the files never change."""

    def __init__(self, seed):
        self.state = seed

    def next(self, amplitude):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return int((self.state / 0x7FFFFFFF * 2 - 1) * amplitude)


def write_capture(name, microphone):
    noise = Noise(len(name))
    frames = bytearray()
    for n in range(LENGTH_10MS * FRAMES_10MS):
        mic = microphone(n)
        for channel in range(2):
            frames += struct.pack("<h", max(-32768, min(32767, mic + noise.next(40))))
        reference = int(300 * math.sin(2 * math.pi * 200 * n / RATE))
        frames += struct.pack("<h", reference)
    with wave.open(os.path.join(HERE, name), "wb") as capture:
        capture.setnchannels(3)
        capture.setsampwidth(2)
        capture.setframerate(RATE)
        capture.writeframes(bytes(frames))


def loud_key_phrase(n):
    frame = n // FRAMES_10MS
    amplitude = 9000 if 30 <= frame < 60 else 150
    return int(amplitude * math.sin(2 * math.pi * 440 * n / RATE))


def quiet_speech(n):
    # A murmur whose loudness rises and falls like syllables, peaking near 1500.
    envelope = 0.5 + 0.5 * math.sin(2 * math.pi * 4 * n / RATE)
    return int(1500 * envelope * math.sin(2 * math.pi * 300 * n / RATE))


def write_detector(name, threshold, frames, score):
    with open(os.path.join(HERE, name), "wb") as data:
        data.write(struct.pack(DETECTOR, DETECTOR_MAGIC, threshold, frames, score))


write_capture("loud_key_phrase.wav", loud_key_phrase)
write_capture("quiet_speech.wav", quiet_speech)
# "hey quorane" is spoken after 200 ms of loud audio, "ok quorane" after 400 ms:
# the loud key phrase of 300 ms speaks the first and not the second.
write_detector("hey_quorane.detector", 4000, 20, 0.8)
write_detector("ok_quorane.detector", 4000, 40, 0.7)
with open(os.path.join(HERE, "stand_in_preprocessing.txt"), "w") as data:
    data.write("latency_ms=10\nreduction=average\n")
