#!/usr/bin/env python3
"""Soak run of the player: the program started as a user starts it, driven by
random remote requests through vlt-control over a library of real and damaged
files, HTTP files and streams from a local server. See scripts/soak.sh."""

import argparse
import http.server
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                   "LeakSanitizer has encountered a fatal error")
HANG_MARKS = ("no answer from", "no connection to")


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


# ---------------------------------------------------------------- library

def dsf_file(path, rate, seconds, rng, channels=2):
    """A DSF file: 4096-byte blocks per channel, LSB first, noise-shaped-ish bits."""
    block = 4096
    samples = rate * seconds
    nbytes = samples // 8
    nblocks = (nbytes + block - 1) // block
    data = bytearray()
    for _ in range(nblocks):
        for _c in range(channels):
            data += rng.randbytes(block)
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2 if channels == 2 else 1, channels, rate, 1,
                      samples, block, 0)
    body = struct.pack("<4sQ", b"data", 12 + len(data)) + data
    total = 28 + len(fmt) + len(body)
    head = struct.pack("<4sQQQ", b"DSD ", 28, total, 0)
    with open(path, "wb") as f:
        f.write(head + fmt + body)


def dff_chunk(cid, body):
    out = cid + struct.pack(">Q", len(body)) + body
    if len(body) % 2:
        out += b"\0"
    return out


def dff_file(path, rate, seconds, rng, channels=2):
    ids = [b"SLFT", b"SRGT", b"C   ", b"LFE ", b"LS  ", b"RS  "][:channels]
    chnl = struct.pack(">H", channels) + b"".join(ids)
    prop = b"SND " + dff_chunk(b"FS  ", struct.pack(">I", rate)) + dff_chunk(b"CHNL", chnl) + \
        dff_chunk(b"CMPR", b"DSD " + bytes([14]) + b"not compressed")
    sound = rng.randbytes(rate * seconds // 8 * channels)
    form = b"DSD " + dff_chunk(b"FVER", struct.pack(">I", 0x01050000)) + dff_chunk(b"PROP", prop) + \
        dff_chunk(b"DSD ", sound)
    with open(path, "wb") as f:
        f.write(dff_chunk(b"FRM8", form))


def make_library(root, rng, port):
    """Real files of every kind the player reads, then damaged ones."""
    lib = os.path.join(root, "lib")
    bad = os.path.join(root, "bad")
    for d in (lib, bad, os.path.join(root, "gone"), os.path.join(root, "ir"), os.path.join(root, "lists")):
        os.makedirs(d, exist_ok=True)
    sox = ["sox", "-q", "-n"]
    good = {
        "pcm16-44k.wav": ["-r", "44100", "-b", "16", "-c", "2"],
        "pcm24-96k.wav": ["-r", "96000", "-b", "24", "-c", "2"],
        "pcm24-48k.aiff": ["-r", "48000", "-b", "24", "-c", "2"],
        "pcm16-44k.flac": ["-r", "44100", "-b", "16", "-c", "2"],
        "pcm24-192k.flac": ["-r", "192000", "-b", "24", "-c", "2"],
        "mono8-22k.wav": ["-r", "22050", "-b", "8", "-c", "1"],
        "six-48k.flac": ["-r", "48000", "-b", "24", "-c", "6"],
        "float32-88k.wav": ["-r", "88200", "-b", "32", "-e", "floating-point", "-c", "2"],
        "pcm20-32k.flac": ["-r", "32000", "-b", "20", "-c", "2"],
    }
    for i, (name, fmt) in enumerate(sorted(good.items())):
        seconds = 8 + rng.randrange(20)
        run(sox + fmt + [os.path.join(lib, name), "synth", str(seconds), "sine", str(200 + 110 * i),
                         "vol", "0.3"])
    run(["flac", "-s", "--ogg", "-o", os.path.join(lib, "ogg-44k.oga"), os.path.join(lib, "pcm16-44k.wav")])
    run(["ffmpeg", "-v", "quiet", "-y", "-i", os.path.join(lib, "pcm24-48k.aiff"), "-c:a", "pcm_s24le",
         "-rf64", "always", os.path.join(lib, "rf64-48k.wav")])
    run(["ffmpeg", "-v", "quiet", "-y", "-i", os.path.join(lib, "pcm16-44k.wav"), "-c:a", "pcm_s16be",
         "-write_id3v2", "1", "-metadata", "title=Tagged", os.path.join(lib, "tagged.aiff")])
    dsf_file(os.path.join(lib, "dsd64.dsf"), 2822400, 10, rng)
    dsf_file(os.path.join(lib, "dsd128.dsf"), 5644800, 6, rng)
    dff_file(os.path.join(lib, "dsd64.dff"), 2822400, 8, rng)
    dff_file(os.path.join(lib, "dsd64-6ch.dff"), 2822400, 4, rng, channels=6)

    # Damaged: truncated, wrong headers, zero bytes, noise, a wrong suffix.
    def cut(src, dst, frac):
        with open(os.path.join(lib, src), "rb") as f:
            data = f.read()
        with open(os.path.join(bad, dst), "wb") as f:
            f.write(data[:int(len(data) * frac)])

    cut("pcm16-44k.flac", "truncated.flac", 0.4)
    cut("pcm16-44k.flac", "header-only.flac", 0.002)
    cut("pcm24-96k.wav", "truncated.wav", 0.3)
    cut("dsd64.dsf", "truncated.dsf", 0.25)
    cut("dsd64.dff", "truncated.dff", 0.25)
    cut("pcm24-48k.aiff", "truncated.aiff", 0.5)
    for src, dst, at, patch in (("pcm16-44k.wav", "wrong-header.wav", 0, b"RIFX"),
                                ("pcm16-44k.wav", "wrong-format.wav", 20, b"\x55\x00\x09\x00"),
                                ("pcm16-44k.flac", "wrong-header.flac", 0, b"fLaX"),
                                ("dsd64.dsf", "wrong-header.dsf", 28, b"fmX "),
                                ("dsd64.dsf", "wrong-rate.dsf", 28 + 24, b"\x01\x00\x00\x00"),
                                ("dsd64.dff", "wrong-header.dff", 12, b"DSX "),
                                ("pcm24-48k.aiff", "wrong-header.aiff", 8, b"AIFX")):
        with open(os.path.join(lib, src), "rb") as f:
            data = bytearray(f.read())
        data[at:at + len(patch)] = patch
        with open(os.path.join(bad, dst), "wb") as f:
            f.write(data)
    for name in ("zero.flac", "zero.wav", "zero.dsf", "zero.dff", "zero.aiff", "zero.m3u"):
        open(os.path.join(bad, name), "wb").close()
    with open(os.path.join(bad, "noise.wav"), "wb") as f:
        f.write(rng.randbytes(200000))
    with open(os.path.join(bad, "noise.dsf"), "wb") as f:
        f.write(b"DSD " + rng.randbytes(100000))
    shutil.copy(os.path.join(lib, "pcm16-44k.flac"), os.path.join(bad, "flac-named.wav"))

    # Playlists with good, missing and remote entries.
    goods = sorted(os.path.join(lib, n) for n in os.listdir(lib))
    url = "http://127.0.0.1:%d" % port
    lists = os.path.join(root, "lists")
    with open(os.path.join(lists, "good.m3u"), "w") as f:
        f.write("#EXTM3U\n" + "".join("#EXTINF:-1,%s\n%s\n" % (os.path.basename(p), p) for p in goods[:5]))
    with open(os.path.join(lists, "mixed.m3u8"), "w") as f:
        f.write("\n".join([goods[0], os.path.join(lib, "missing.flac"), os.path.join(bad, "zero.flac"),
                           url + "/lib/pcm16-44k.flac", url + "/missing.flac", "relative-missing.wav",
                           goods[-1]]) + "\n")
    with open(os.path.join(lists, "list.pls"), "w") as f:
        entries = [goods[1], os.path.join(lib, "nothing.wav"), url + "/stream/pcm", goods[2]]
        f.write("[playlist]\n" + "".join("File%d=%s\nTitle%d=Entry %d\n" % (i + 1, p, i + 1, i + 1)
                                         for i, p in enumerate(entries)) +
                "NumberOfEntries=%d\nVersion=2\n" % len(entries))
    with open(os.path.join(lists, "remote.m3u"), "w") as f:
        f.write("\n".join(url + "/lib/" + os.path.basename(p) for p in goods[:4]) + "\n" + url + "/stream/dsd\n")
    with open(os.path.join(lists, "broken.pls"), "w") as f:
        f.write("[playlist]\nFile1=\nNumberOfEntries=99999999\nFile2\n\x00\x01binary\n")

    # Impulse responses for convolution (mono, one a channel).
    ir = os.path.join(root, "ir")
    for side, seed in (("left", 1), ("right", 2)):
        run(sox + ["-r", "48000", "-b", "24", "-c", "1", os.path.join(ir, side + ".wav"), "synth", "0.02",
                   "whitenoise", "vol", "0.05", "fade", "q", "0", "0.02", "0.02"])
    return lib, bad, lists, ir


# ---------------------------------------------------------------- HTTP server

def make_server(root):
    sine = b"".join(struct.pack("<hh", int(8000 * math.sin(2 * math.pi * 440 * i / 44100)),
                                int(8000 * math.sin(2 * math.pi * 660 * i / 44100))) for i in range(44100))

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map)
        extensions_map.update({".flac": "audio/flac", ".wav": "audio/wav", ".dsf": "audio/x-dsf",
                               ".dff": "audio/x-dff", ".aiff": "audio/aiff", ".oga": "audio/ogg",
                               ".m3u": "audio/x-mpegurl", ".pls": "audio/x-scpls"})

        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def log_message(self, *a):
            pass

        def raw_headers(self, fmt, rate, chans):
            self.send_response(200)
            self.send_header("Content-Type", "application/x-vorlenta-raw")
            self.send_header("X-Vorlenta-Raw-Format", fmt)
            self.send_header("X-Vorlenta-Raw-SampleRate", str(rate))
            self.send_header("X-Vorlenta-Raw-Channels", str(chans))
            self.send_header("X-Vorlenta-Raw-Title", "Soak stream " + fmt)
            self.send_header("Connection", "close")
            self.end_headers()

        def stream(self, fmt, rate, chans, chunk, body=True):
            self.raw_headers(fmt, rate, chans)
            self.close_connection = True
            if not body:
                return
            # Endless; a few minutes at most, so a forgotten reader ends.
            end = time.time() + 300
            try:
                while time.time() < end:
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, OSError):
                pass

        def handle(self):
            try:
                super().handle()
            except (BrokenPipeError, ConnectionResetError):
                pass

        def streams(self, body):
            if self.path == "/stream/pcm":
                self.stream("int16le", 44100, 2, sine, body)
            elif self.path == "/stream/dsd":
                self.stream("dsd1msb", 2822400, 2, bytes([0x69]) * 65536, body)
            elif self.path == "/stream/bad":
                self.stream("int99le", 44100, 2, sine, body)
            else:
                return False
            return True

        def do_HEAD(self):
            if self.streams(False):
                return
            if self.path in ("/stream/cut", "/stall"):
                return self.do_GET()
            return self.ranged(False)

        def ranged(self, body):
            # Files with byte ranges, as a web server serves them.
            # Under /norange/ the range is ignored, as some servers do.
            norange = self.path.startswith("/norange/")
            path = self.translate_path(self.path[len("/norange"):] if norange else self.path)
            if not os.path.isfile(path):
                return self.send_error(404)
            size = os.path.getsize(path)
            m = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
            start, stop = 0, size
            if m and not norange:
                start = int(m.group(1))
                stop = min(int(m.group(2)) + 1, size) if m.group(2) else size
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, stop - 1, size))
            else:
                self.send_response(200)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Content-Length", str(stop - start))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            if body:
                with open(path, "rb") as f:
                    f.seek(start)
                    left = stop - start
                    while left > 0:
                        data = f.read(min(left, 1 << 16))
                        if not data:
                            break
                        self.wfile.write(data)
                        left -= len(data)

        def do_GET(self):
            if self.streams(True):
                return
            if self.path == "/stream/cut":
                # Headers that promise more than comes, then the end.
                self.send_response(200)
                self.send_header("Content-Type", "audio/flac")
                self.send_header("Content-Length", "10000000")
                self.end_headers()
                with open(os.path.join(root, "lib", "pcm16-44k.flac"), "rb") as f:
                    self.wfile.write(f.read()[:30000])
                self.close_connection = True
                return
            if self.path == "/stall":
                # A peer that answers nothing for a while.
                time.sleep(40)
                self.close_connection = True
                return
            return self.ranged(True)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    srv = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


# ---------------------------------------------------------------- the player

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sanitizer_env(build, env, src):
    cache = os.path.join(build, "CMakeCache.txt")
    kind = ""
    if os.path.exists(cache):
        m = re.search(r"^VLT_SANITIZE:\w+=(\w*)", open(cache).read(), re.M)
        kind = m.group(1) if m else ""
    if kind == "address":
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:halt_on_error=1"
        env["LSAN_OPTIONS"] = "suppressions=%s/tests/sanitizers/lsan.supp:print_suppressions=0:" \
                              "intercept_tls_get_addr=0" % src
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    elif kind == "thread":
        env["TSAN_OPTIONS"] = "halt_on_error=0 second_deadlock_stack=1 suppressions=%s/tests/sanitizers/tsan.supp" \
                              % src
        env["OMP_NUM_THREADS"] = "1"
    return kind


def proc_status(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
        rss = int(re.search(r"VmRSS:\s+(\d+)", text).group(1))
        thr = int(re.search(r"Threads:\s+(\d+)", text).group(1))
        return rss, thr
    except (OSError, AttributeError):
        return None


class Soak:
    def __init__(self, a):
        self.a = a
        self.rng = random.Random(a.seed)
        self.stats = {"requests": 0, "answered": 0, "ok": 0, "warnings": 0, "errors_told": 0,
                      "refused_by_client": 0, "untold": 0, "hangs": 0, "client_crashes": 0, "crashes": 0,
                      "sanitizer_reports": 0, "exit_hang": 0}
        self.per_kind = {}
        self.failures = []
        self.samples = []
        self.listed = 0
        self.gone = []
        self.error_texts = {}
        self.examples = {}

    # --- set-up
    def setup(self):
        a = self.a
        self.work = a.work or tempfile.mkdtemp(prefix="vlt-soak-")
        os.makedirs(self.work, exist_ok=True)
        self.home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(self.home, ".vorlenta"), exist_ok=True)
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        os.chmod(self.home, 0o700)
        self.http = make_server(self.work)
        self.url = "http://127.0.0.1:%d" % self.http.server_address[1]
        log("library in %s, HTTP on %s" % (self.work, self.url))
        self.lib, self.bad, self.lists, self.ir = make_library(self.work, self.rng, self.http.server_address[1])
        self.good_files = sorted(os.path.join(self.lib, n) for n in os.listdir(self.lib))
        self.bad_files = sorted(os.path.join(self.bad, n) for n in os.listdir(self.bad))
        self.list_files = sorted(os.path.join(self.lists, n) for n in os.listdir(self.lists))
        self.urls = [self.url + "/lib/" + os.path.basename(p) for p in self.good_files[:6]] + \
            [self.url + s for s in ("/stream/pcm", "/stream/dsd", "/stream/bad", "/stream/cut", "/missing.flac",
                                    "/lists/remote.m3u", "/bad/truncated.flac", "/bad/zero.wav",
                                    "/norange/lib/pcm16-44k.flac", "/norange/lib/dsd64.dsf")]
        if a.stall:
            self.urls.append(self.url + "/stall")
        with open(os.path.join(self.home, ".vorlenta", "Vorlenta.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<xml>\n'
                    '\t<engine channels="2" fft_size="512" type="coreaudio" volume_limit="0" volume_min="-60">\n'
                    '\t\t<defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>\n'
                    '\t\t<transport/>\n'
                    '\t\t<convolution enabled="1" engine="1" expand_hf="1" gain_comp="-6">\n'
                    '\t\t\t<impulse channel="0" wav="%s/left.wav"/>\n'
                    '\t\t\t<impulse channel="1" wav="%s/right.wav"/>\n'
                    '\t\t</convolution>\n'
                    '\t</engine>\n\t<interface full_screen="0"/>\n\t<log enabled="%d"/>\n</xml>\n'
                    % (self.ir, self.ir, 1 if a.log else 0))

    def start_player(self):
        a = self.a
        env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "VLT_COREAUDIO_CONFIG", "VLT_COREAUDIO_CAPTURE"):
            env.pop(k, None)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": self.home + "/.config",
                    "XDG_CACHE_HOME": self.home + "/.cache", "XDG_RUNTIME_DIR": self.home,
                    "QT_QUICK_BACKEND": "software", "VLT_COREAUDIO_BACKEND": "sim",
                    "VLT_COREAUDIO_PACE": a.pace})
        self.port = free_port()
        env["VLT_CONTROL_PORT"] = str(self.port)
        self.sanitizer = sanitizer_env(a.build, env, a.source)
        self.xvfb = None
        if a.mode == "window":
            # A display number nobody uses, as the window tests pick theirs.
            display = next(str(n) for n in range(100 + os.getpid() % 300, 1000)
                           if not os.path.exists("/tmp/.X11-unix/X%d" % n) and
                           not os.path.exists("/tmp/.X%d-lock" % n))
            self.xvfb = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            end = time.time() + 20
            while time.time() < end and not os.path.exists("/tmp/.X11-unix/X" + display):
                if self.xvfb.poll() is not None:
                    raise SystemExit("Xvfb :%s ended at its start" % display)
                time.sleep(0.05)
            env["DISPLAY"] = ":" + display
            env["QT_QPA_PLATFORM"] = "xcb"
            log("Xvfb on :%s" % display)
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.client_env = dict(os.environ)
        self.client_env.update({"VLT_CONTROL_PORT": str(self.port), "VLT_CONTROL_TIMEOUT": str(a.timeout)})
        for k in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if k in env:
                self.client_env[k] = env[k]
        self.player_err = open(os.path.join(self.work, "player.stderr"), "wb")
        self.player = subprocess.Popen([os.path.join(a.build, "app", "VorlentaDesktop3")], env=env,
                                       cwd=self.home, stdout=self.player_err, stderr=self.player_err,
                                       start_new_session=True)
        log("player %d (%s, pace %s, sanitizer %s), control port %d" %
            (self.player.pid, a.mode, a.pace, self.sanitizer or "none", self.port))
        end = time.time() + 120
        while time.time() < end:
            if self.player.poll() is not None:
                raise SystemExit("the player ended at start-up with %d" % self.player.returncode)
            r = self.client(["--get-status"], count=False)
            if r[0] == 0:
                return
            time.sleep(1)
        raise SystemExit("the player did not answer within 120 s of its start")

    # --- one request
    def client(self, args, count=True, kind=None):
        cmd = [os.path.join(self.a.build, "control-client", "vlt-control"), "127.0.0.1"] + args
        t0 = time.time()
        try:
            p = subprocess.run(cmd, env=self.client_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=self.a.timeout + 15)
            rc, out = p.returncode, (p.stderr + p.stdout).decode(errors="replace")
        except subprocess.TimeoutExpired:
            rc, out = None, ""
        dt = time.time() - t0
        if not count:
            return rc, out
        s = self.stats
        s["requests"] += 1
        k = self.per_kind.setdefault(kind or args[0], {"n": 0, "ok": 0, "told": 0, "max_s": 0.0})
        k["n"] += 1
        k["max_s"] = max(k["max_s"], round(dt, 2))
        if any(m in out for m in SANITIZER_MARKS):
            s["sanitizer_reports"] += 1
            self.fail("sanitizer report in vlt-control %s:\n%s" % (args, out))
        if rc is None or any(m in out for m in HANG_MARKS):
            s["hangs"] += 1
            self.fail("no answer to %s within its time-out (%.1f s): %s" % (args, dt, out.strip()))
            return rc, out
        s["answered"] += 1
        if rc < 0:
            s["client_crashes"] += 1
            self.fail("vlt-control %s ended by signal %d: %s" % (args, -rc, out))
        elif rc == 0:
            s["ok"] += 1
            k["ok"] += 1
            if ": warning: " in out:
                s["warnings"] += 1
                self.note_text(out)
        else:
            text = out.strip()
            if not text:
                s["untold"] += 1
                self.fail("%s failed (exit %d) without a word" % (args, rc))
            elif rc == 1:
                s["refused_by_client"] += 1
            else:
                s["errors_told"] += 1
                k["told"] += 1
                self.note_text(text)
        return rc, out

    def note_text(self, text):
        # Counts by the first line with numbers and paths taken out.
        line = text.splitlines()[-1]
        key = re.sub(r"(/[^\s\"]+)|(https?://\S+)|\d+", "#", line)[:160]
        self.error_texts[key] = self.error_texts.get(key, 0) + 1
        self.examples.setdefault(key, text[-400:])

    def fail(self, text):
        log("FAIL: " + text)
        self.failures.append(text)

    # --- the requests
    def random_request(self):
        r = self.rng
        n = max(self.listed, 1)
        entry = lambda: str(r.randint(1, n + 2))
        kinds = [
            (10, "add", lambda: [r.choice(self.good_files)]),
            (4, "add-damaged", lambda: [r.choice(self.bad_files)]),
            (3, "add-playlist", lambda: [r.choice(self.list_files)]),
            (4, "add-http", lambda: [r.choice(self.urls)]),
            (1, "add-folder", lambda: [r.choice([self.lib, self.bad])]),
            (2, "add-queued", lambda: ["-q", r.choice(self.good_files), r.choice(self.urls)]),
            (3, "add-then-delete", None),
            (5, "remove", lambda: ["--playlist-remove", entry()]),
            (3, "move", lambda: [r.choice(["--playlist-move-up", "--playlist-move-down"]), entry()]),
            (1 if self.listed < 30 else 6, "clear", lambda: ["--playlist-clear"]),
            (6, "select", lambda: ["--select-track", entry()]),
            (8, "play", lambda: ["--play"]),
            (4, "pause", lambda: ["--pause"]),
            (3, "stop", lambda: ["--stop"]),
            (5, "seek", lambda: ["--seek", str(r.randint(0, 40))]),
            (2, "forward", lambda: [r.choice(["--forward", "--backward"])]),
            (5, "next", lambda: ["--next"]),
            (4, "previous", lambda: ["--previous"]),
            (4, "volume", lambda: ["--volume", "%.1f" % r.uniform(-75, 5)]),
            (2, "volume-step", lambda: [r.choice(["--volume-up", "--volume-down", "--mute"])]),
            (4, "filter", lambda: ["--set-filter", str(r.randint(0, self.counts["filters"]))]),
            (3, "rate", lambda: ["--set-rate", str(r.randint(0, self.counts["rates"]))]),
            (3, "mode", lambda: ["--set-mode", str(r.randint(0, self.counts["modes"]))]),
            (2, "shaping", lambda: ["--set-shaping", str(r.randint(0, self.counts["shapers"]))]),
            (4, "convolution", lambda: ["--set-convolution", r.choice(["0", "1"])]),
            (1, "invert", lambda: ["--set-invert", r.choice(["0", "1"])]),
            (1, "repeat", lambda: ["--set-repeat", str(r.randint(0, 2))]),
            (3, "state", lambda: [r.choice(["--state", "--get-status", "--volume-range"])]),
            (1, "lists", lambda: [r.choice(["--get-filters", "--get-rates", "--get-modes", "--get-shapers"])]),
            (3, "playlist-get", None),
        ]
        total = sum(w for w, _, _ in kinds)
        x = r.uniform(0, total)
        for w, name, make in kinds:
            x -= w
            if x <= 0:
                break
        if name == "playlist-get":
            rc, out = self.client(["--playlist-get"], kind=name)
            if rc == 0:
                self.listed = len(re.findall(r"^\[\d+\]", out, re.M))
            return
        if name == "add-then-delete":
            # A file that is listed, then deleted (and now and then back).
            if self.gone and r.random() < 0.6:
                path = self.gone.pop(r.randrange(len(self.gone)))
                try:
                    os.unlink(path)
                except OSError:
                    pass
                return
            path = os.path.join(self.work, "gone", "gone-%d%s" % (self.stats["requests"],
                                                                 os.path.splitext(r.choice(self.good_files))[1]))
            shutil.copy(r.choice([p for p in self.good_files if p.endswith(os.path.splitext(path)[1])]), path)
            self.client([path], kind=name)
            self.gone.append(path)
            self.listed += 1
            return
        args = make()
        rc, _ = self.client(args, kind=name)
        if rc == 0 and name.startswith("add"):
            self.listed += 1
        elif rc == 0 and name == "clear":
            self.listed = 0

    def sampler(self):
        while not self.stop_sampling.is_set():
            st = proc_status(self.player.pid)
            if st:
                self.samples.append((time.time() - self.t0, st[0], st[1]))
            self.stop_sampling.wait(self.a.sample)

    def read_lists(self):
        self.counts = {}
        for key, opt in (("filters", "--get-filters"), ("rates", "--get-rates"), ("modes", "--get-modes"),
                         ("shapers", "--get-shapers")):
            rc, out = self.client([opt], kind="lists")
            self.counts[key] = max(len(re.findall(r"^\[\d+\]", out, re.M)), 1)

    # --- the run
    def run(self):
        a = self.a
        self.setup()
        self.start_player()
        self.t0 = time.time()
        self.stop_sampling = threading.Event()
        th = threading.Thread(target=self.sampler, daemon=True)
        th.start()
        self.read_lists()
        self.client([self.good_files[0], self.good_files[1]], kind="add")
        self.listed = 2
        end = self.t0 + a.minutes * 60
        last = 0
        while time.time() < end:
            if self.player.poll() is not None:
                self.stats["crashes"] += 1
                self.fail("the player ended during the run with %d" % self.player.returncode)
                break
            self.random_request()
            if time.time() - last > 60:
                last = time.time()
                st = self.samples[-1] if self.samples else (0, 0, 0)
                log("%d requests, %d told, %d hangs; RSS %d MB, %d threads" %
                    (self.stats["requests"], self.stats["errors_told"], self.stats["hangs"], st[1] // 1024,
                     st[2]))
            time.sleep(self.rng.uniform(0, a.gap))
        self.stop_sampling.set()
        th.join()
        self.finish()

    def finish(self):
        a = self.a
        if self.player.poll() is None:
            self.player.send_signal(signal.SIGTERM)
            try:
                self.player.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.stats["exit_hang"] = 1
                self.fail("the player did not end within 120 s of SIGTERM")
                self.player.kill()
                self.player.wait()
            rc = self.player.returncode
            if rc != 0:
                self.stats["crashes"] += 1
                self.fail("the player ended with %d after SIGTERM" % rc)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        self.http.shutdown()
        self.player_err.close()
        err = open(os.path.join(self.work, "player.stderr"), errors="replace").read()
        reports = sum(err.count(m) for m in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "runtime error:", "WARNING: ThreadSanitizer",
                                             "LeakSanitizer has encountered a fatal error"))
        if reports:
            self.stats["sanitizer_reports"] += reports
            self.fail("%d sanitizer reports in the player's output (%s/player.stderr)" % (reports, self.work))
        self.judge_growth()
        self.summary()

    def judge_growth(self):
        """Memory and threads flat: the last third of the run against what
        came after the warm-up (the first tenth, at least 60 s)."""
        s = self.samples
        self.growth = {}
        if len(s) < 9:
            return
        warm = max(60.0, s[-1][0] / 10)
        body = [x for x in s if x[0] >= warm] or s
        third = max(len(body) // 3, 1)
        first, last = body[:third], body[-third:]
        med = lambda v: sorted(v)[len(v) // 2]
        rss_a, rss_b = med([x[1] for x in first]), med([x[1] for x in last])
        # Threads come and go with playback: the last third may not go above
        # what the run before it reached.
        before = body[:-third] or first
        thr_a, thr_b = max(x[2] for x in before), max(x[2] for x in last)
        self.growth = {"rss_first_third_median_kb": rss_a, "rss_last_third_median_kb": rss_b,
                       "threads_max_before_last_third": thr_a, "threads_last_third_max": thr_b}
        # ASan holds freed memory in quarantine (256 MB by default) before reuse.
        allow = 300 * 1024 if self.sanitizer == "address" else 60 * 1024
        if rss_b > rss_a * 1.25 + allow:
            self.fail("memory grew from %d MB to %d MB" % (rss_a // 1024, rss_b // 1024))
        if thr_b > thr_a + 2:
            self.fail("threads grew from at most %d to at most %d" % (thr_a, thr_b))

    def summary(self):
        s = self.samples
        rss = [x[1] for x in s] or [0]
        thr = [x[2] for x in s] or [0]
        out = dict(self.stats)
        out.update({"minutes": self.a.minutes, "mode": self.a.mode, "pace": self.a.pace, "seed": self.a.seed,
                    "sanitizer": self.sanitizer or "none",
                    "rss_start_mb": round(rss[0] / 1024, 1), "rss_end_mb": round(rss[-1] / 1024, 1),
                    "rss_max_mb": round(max(rss) / 1024, 1), "threads_start": thr[0], "threads_end": thr[-1],
                    "threads_max": max(thr), "samples": len(s), "failures": len(self.failures)})
        out.update(self.growth)
        with open(os.path.join(self.work, "summary.json"), "w") as f:
            json.dump({"summary": out, "per_request": self.per_kind, "texts": self.error_texts,
                       "examples": self.examples,
                       "failures": self.failures, "samples": s}, f, indent=1)
        print("\n== soak summary (%s) ==" % self.work)
        for k in ("minutes", "mode", "pace", "sanitizer", "seed", "requests", "answered", "ok", "warnings",
                  "errors_told", "refused_by_client", "untold", "hangs", "crashes", "client_crashes",
                  "sanitizer_reports", "rss_start_mb", "rss_end_mb", "rss_max_mb", "threads_start",
                  "threads_end", "threads_max", "failures"):
            print("%-20s %s" % (k, out[k]))
        for k, v in self.growth.items():
            print("%-20s %s" % (k, v))
        print("most frequent texts told:")
        for text, n in sorted(self.error_texts.items(), key=lambda kv: -kv[1])[:25]:
            print("  %5d  %s" % (n, text))
        print("RESULT: %s" % ("PASS" if not self.failures else "FAIL"))


def main():
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description="Soak run of the player over its control port.")
    p.add_argument("minutes", type=float, help="length of the run in minutes")
    p.add_argument("--build", default=os.path.join(src, "build"), help="build tree (build, build-asan ...)")
    p.add_argument("--mode", choices=("headless", "window"), default="headless")
    p.add_argument("--pace", default="realtime", help="the simulated device's pace: realtime or a factor")
    p.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    p.add_argument("--timeout", type=int, default=30,
                   help="seconds a request may take (vlt-control's own default)")
    p.add_argument("--gap", type=float, default=0.4, help="longest pause between requests, seconds")
    p.add_argument("--sample", type=float, default=5.0, help="seconds between RSS and thread samples")
    p.add_argument("--work", help="folder for the library, the home and the output (a new temp folder)")
    p.add_argument("--log", action="store_true", help="switch the player's log on")
    p.add_argument("--stall", action="store_true", help="list a server that answers nothing for 40 s")
    a = p.parse_args()
    a.source = src
    a.build = os.path.abspath(a.build)
    soak = Soak(a)
    # Ended from outside, the player, its X server and the HTTP server go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(3))
    try:
        soak.run()
    finally:
        for proc in (getattr(soak, "player", None), getattr(soak, "xvfb", None)):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
    sys.exit(1 if soak.failures else 0)


if __name__ == "__main__":
    main()
