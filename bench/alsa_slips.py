#!/usr/bin/python3
"""The test signal of bench/alsa_slips.sh and the search for slips in a
recording of it.

  alsa_slips.py make DIR SECONDS
      writes DIR/music.wav (96 kHz, 24 bits in 32-bit words, stereo), the
      same samples as DIR/music.s32 (raw S32_LE) and DIR/reference.npy: the
      left channel as it sounds at 48 kHz. The signal is noise below 20 kHz at
      -20 dB, so any 50 ms of it is found again in a recording at 48 kHz.
  alsa_slips.py analyse DIR RECORDING.wav...
      follows the music through each recording (48 kHz, s16) block by block
      and prints one line: "slips=N lost=L inserted=I recorder-only=R
      found=F details", where a slip is a jump of the delay between the music
      and the recording (frames lost or inserted at 48 kHz) that every
      recording holds, R counts the slips only some recordings hold (their
      recorder's own), F is the least share of the music's blocks found.
"""
import sys

import numpy as np

RATE_OUT = 48000
BLOCK = 2400          # 50 ms at 48 kHz
SEARCH = 16384        # how far from the delay so far a block is looked for


def make(folder, seconds):
    rng = np.random.default_rng(20240613)
    n48 = RATE_OUT * seconds
    channels = []
    for _ in range(2):
        spectrum = np.fft.rfft(rng.standard_normal(n48))
        spectrum[np.fft.rfftfreq(n48, 1.0 / RATE_OUT) > 20000.0] = 0.0
        # The same band-limited signal at 96 kHz: the spectrum padded.
        wide = np.zeros(n48 + 1, dtype=complex)
        wide[:len(spectrum)] = spectrum
        x96 = np.fft.irfft(wide, 2 * n48) * 2.0
        x48 = np.fft.irfft(spectrum, n48)
        scale = 0.1 / np.sqrt(np.mean(x96 ** 2))   # -20 dB RMS
        channels.append((x96 * scale, x48 * scale))
    words = np.empty((2 * n48, 2), dtype=np.int32)
    for c, (x96, _) in enumerate(channels):
        s24 = np.clip(np.round(x96 * 8388607.0), -8388608, 8388607).astype(np.int32)
        words[:, c] = s24 << 8
    words.tofile(folder + "/music.s32")
    np.save(folder + "/reference.npy", channels[0][1].astype(np.float32))
    # WAV of 24-bit samples: what a listener's file holds.
    data = words.view(np.uint8).reshape(-1, 4)[:, 1:].tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little")
    header += (96000).to_bytes(4, "little") + (96000 * 6).to_bytes(4, "little")
    header += (6).to_bytes(2, "little") + (24).to_bytes(2, "little")
    header += b"data" + len(data).to_bytes(4, "little")
    with open(folder + "/music.wav", "wb") as f:
        f.write(header)
        f.write(data)


def read_wav_left(path):
    raw = open(path, "rb").read()
    i = 12
    while i + 8 <= len(raw) and raw[i:i + 4] != b"data":
        i += 8 + int.from_bytes(raw[i + 4:i + 8], "little")
    body = raw[i + 8:]
    body = body[:len(body) // 4 * 4]
    return np.frombuffer(body, dtype="<i2").reshape(-1, 2)[:, 0].astype(np.float64) / 32768.0


def correlate(block, window):
    """Normalised correlation of block with every position of window."""
    n = len(window) + len(block)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(block, size)), size)
    c = c[:len(window) - len(block) + 1]
    sums = np.concatenate(([0.0], np.cumsum(window ** 2)))
    energy = sums[len(block):] - sums[:-len(block)]
    return c / np.sqrt(np.maximum(energy, 1e-12) * np.sum(block ** 2))


def follow(ref, recording):
    """The slips of one recording: (music time s, frames, recording time s),
    the blocks of music not found, the share found; None when the music is
    not in it."""
    rec = read_wav_left(recording)
    if len(rec) < 2 * BLOCK:
        return None
    # Where the music starts: one of its first seconds, anywhere in the
    # recording (a recorder that fell behind at the start misses the first).
    for second in range(4):
        at = second * RATE_OUT
        c = correlate(ref[at:at + RATE_OUT], rec)
        delay = int(np.argmax(c))
        if c[delay] >= 0.5:
            delay -= at
            break
    else:
        return None
    slips, gaps, found, blocks = [], 0, 0, 0
    for start in range(0, len(ref) - BLOCK + 1, BLOCK):
        at = start + delay
        if at < 0:
            continue   # played before the recording began
        if at + BLOCK > len(rec):
            break   # the recording ended first (stopped early)
        blocks += 1
        lo = max(0, at - SEARCH)
        hi = min(len(rec), at + BLOCK + SEARCH)
        c = correlate(ref[start:start + BLOCK], rec[lo:hi])
        best = int(np.argmax(c))
        if c[best] < 0.5:
            gaps += 1
            continue
        found += 1
        new = lo + best - start
        if abs(new - delay) > 2:
            slips.append((start / RATE_OUT, new - delay, (start + new) / RATE_OUT))
        delay = new
    return slips, gaps, found / max(1, blocks)


def same(a, b):
    return abs(a[0] - b[0]) <= 0.2 and abs(a[1] - b[1]) <= 64


def analyse(folder, recordings):
    """Two recorders take the monitor side by side: a slip both hold is the
    player's (or the sound server's), one that only one holds is that
    recorder's own (a recording client that fell behind)."""
    ref = np.load(folder + "/reference.npy").astype(np.float64)
    results = [follow(ref, r) for r in recordings]
    missing = [r for r, got in zip(recordings, results) if got is None]
    if missing:
        print("slips=? the music is not in " + " ".join(m.rsplit("/", 1)[-1] for m in missing))
        return
    common = [s for s in results[0][0] if all(any(same(s, o) for o in r[0]) for r in results[1:])]
    own = sum(len(r[0]) for r in results) - len(common) * len(results)
    lost = -sum(d for _, d, _ in common if d < 0)
    inserted = sum(d for _, d, _ in common if d > 0)
    details = " ".join(f"{t:.2f}s:{d:+d}" for t, d, _ in common)
    print(f"slips={len(common)} lost={lost} inserted={inserted} recorder-only={own} "
          f"found={min(r[2] for r in results):.3f} {details}".rstrip())


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        analyse(sys.argv[2], sys.argv[3:])
