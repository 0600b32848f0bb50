#!/usr/bin/env python3
"""Soak of the real bridge at show scale: N file-backed capture-card-like sources (YUY2 1920 x 1080 at 30 fps read
from a file), each watched by V MJPEG viewers, for a given time. Every sample prints each source's measured rate
(the status document's fps), the bridge's CPU share, RSS and thread count; the end prints whether RSS and threads
stayed flat, whether any source fell below 29.5 fps, whether anything was logged, and how long the bridge took to
end on SIGTERM with its viewers still connected (goal under half a second).

Any build of the bridge can be measured, which gives before and after figures side by side:
    bench/video/capture_soak.py build/bin/orvando-ruvoze-bridge --sources 8 --viewers 2 --minutes 30
    bench/video/capture_soak.py /work/main/build/bin/orvando-ruvoze-bridge --sources 8 --viewers 2 --minutes 1
"""
import argparse
import os
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests", "support"))
from bridge_test import HeadlessBridge, get_json  # noqa: E402

WIDTH, HEIGHT, FRAMES = 1920, 1080, 8
GOAL_FPS = 29.5
GOAL_STOP_SECONDS = 0.5


def write_card_file(path):
    """Eight YUY2 frames, each a grey field with a bright bar in another place, so that consecutive frames differ."""
    with open(path, "wb") as card:
        for frame in range(FRAMES):
            row = bytearray(b"\x60\x80\x60\x80" * (WIDTH // 2))
            start = frame * WIDTH // FRAMES * 2
            row[start:start + 400] = b"\xeb\x80\xeb\x80" * 100
            card.write(bytes(row) * HEIGHT)


def pipeline_sections(card, count):
    description = (f"multifilesrc location={card} loop=true ! rawvideoparse format=yuy2 width={WIDTH} "
                   f"height={HEIGHT} framerate=30/1 ! clocksync")
    lines = ["[OrvandoRuvozeVideoPipelines]"]
    for index in range(1, count + 1):
        lines.append(f"{index}\\name=Card {index}")
        lines.append(f'{index}\\pipeline="{description}"')
    lines.append(f"size={count}")
    return "\n".join(lines) + "\n"


class Viewers:
    """Every viewer's socket on one thread, drained as fast as the bridge sends; parts are not parsed."""

    def __init__(self, port, paths, per_path):
        self.selector = selectors.DefaultSelector()
        self.sockets = []
        for path in paths:
            for _ in range(per_path):
                connection = socket.create_connection(("127.0.0.1", port), timeout=10)
                connection.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                connection.setblocking(False)
                self.selector.register(connection, selectors.EVENT_READ)
                self.sockets.append(connection)
        self.running = True
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while self.running:
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    if not key.fileobj.recv(1 << 20):
                        self.selector.unregister(key.fileobj)
                except OSError:
                    pass

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        for connection in self.sockets:
            connection.close()


def process_figures(pid):
    """(CPU seconds so far, RSS in MiB, thread count) of the process."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = threads = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return cpu, rss, threads


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bridge")
    parser.add_argument("--sources", type=int, default=8)
    parser.add_argument("--viewers", type=int, default=2)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--sample-seconds", type=float, default=10)
    options = parser.parse_args()
    print("command:", " ".join(sys.argv), flush=True)

    folder = tempfile.TemporaryDirectory(prefix="capture-soak-")
    card = os.path.join(folder.name, "card.yuy2")
    write_card_file(card)
    log = tempfile.TemporaryFile(mode="w+")
    # A runtime folder of its own, so that Qt's note about a missing one is not counted as something logged.
    runtime = os.path.join(folder.name, "runtime")
    os.mkdir(runtime, 0o700)
    bridge = HeadlessBridge(options.bridge, sections=pipeline_sections(card, options.sources), stderr=log,
                            QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    ids = [f"pipeline:Card {index}" for index in range(1, options.sources + 1)]
    viewers = Viewers(bridge.studio, ["/stream/" + id.replace(" ", "%20") + ".mjpeg" for id in ids], options.viewers)
    pid = bridge.process.pid
    time.sleep(3)  # the pipelines start and the first rate window closes

    samples = []
    lowest = None
    deadline = time.monotonic() + options.minutes * 60
    cpu_before, _, _ = process_figures(pid)
    wall_before = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(min(options.sample_seconds, max(deadline - time.monotonic(), 0.1)))
        rates = {entry["id"]: entry["fps"] for entry in get_json(bridge.base + "/api/status")["sources"]}
        fps = [rates.get(id, 0.0) for id in ids]
        cpu, rss, threads = process_figures(pid)
        wall = time.monotonic()
        share = (cpu - cpu_before) / (wall - wall_before) * 100
        cpu_before, wall_before = cpu, wall
        samples.append((rss, threads))
        lowest = min(fps) if lowest is None else min(lowest, min(fps))
        print(f"{len(samples) * options.sample_seconds:7.0f} s: fps " + " ".join(f"{rate:.1f}" for rate in fps)
              + f" | CPU {share:.0f} % of a core | RSS {rss:.1f} MiB | {threads} threads", flush=True)

    # Ended with every viewer still connected, as when the show computer is shut down.
    started = time.monotonic()
    bridge.process.send_signal(signal.SIGTERM)
    try:
        bridge.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    stop_seconds = time.monotonic() - started
    bridge.stop()
    viewers.close()
    log.seek(0)
    logged = [line for line in log.read().splitlines() if line.strip()]

    first, last = samples[0], samples[-1]
    print(f"RSS {first[0]:.1f} -> {last[0]:.1f} MiB, threads {first[1]} -> {last[1]}")
    print(f"lowest source rate {lowest:.1f} fps (goal >= {GOAL_FPS}: {'met' if lowest >= GOAL_FPS else 'missed'})")
    print(f"lines logged: {len(logged)}" + "".join("\n    " + line for line in logged[:10]))
    print(f"SIGTERM with {len(viewers.sockets)} viewers connected: ended after {stop_seconds * 1000:.0f} ms "
          f"(goal < {GOAL_STOP_SECONDS * 1000:.0f} ms: {'met' if stop_seconds < GOAL_STOP_SECONDS else 'missed'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
