#!/usr/bin/env python3
"""The offline Studio page in a real headless Chromium, with more sources than the browser has connections to the
bridge: the pictures must not starve the page's own status reads and commands.

The page is read and driven through Chromium's DevTools protocol (a WebSocket); the media server is played by
oscsend (feedback in) and oscdump (commands out). Set STUDIO_SCREENSHOT to a file name to keep a picture of the page.
"""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_e2e import OSCDump  # noqa: E402
from bridge_test import HeadlessBridge, PortTaken, free_ports, run_tests, wait_for  # noqa: E402

BRIDGE = None

# Nine small live pipelines, each with a pattern of its own so that a screenshot shows which tile is which.
PATTERNS = ["smpte", "ball", "circular", "checkers-8", "zone-plate", "bar", "pinwheel", "spokes", "colors"]

# Chromium allows six connections to one address; the page keeps this many for its live pictures.
MAX_LIVE = 4

_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def pipeline_sections():
    lines = ["[OrvandoRuvozeVideoPipelines]"]
    for index, pattern in enumerate(PATTERNS, start=1):
        lines.append(f"{index}\\name=Camera {index}")
        lines.append(f'{index}\\pipeline="videotestsrc is-live=true pattern={pattern}'
                     ' ! video/x-raw,width=320,height=180,framerate=10/1"')
    lines.append(f"size={len(PATTERNS)}")
    return "\n".join(lines) + "\n"


class DevTools:
    """One DevTools session over a WebSocket of our own (text frames, masked as a client must)."""

    def __init__(self, url):
        parsed = urllib.parse.urlparse(url)
        self.socket = socket.create_connection((parsed.hostname, parsed.port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall((f"GET {parsed.path} HTTP/1.1\r\nHost: {parsed.netloc}\r\nUpgrade: websocket\r\n"
                             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                            .encode())
        self.buffer = b""
        head = self._read_until(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"DevTools refused the WebSocket: {head!r}")
        self.next_id = 0

    def _read_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        found, _, self.buffer = self.buffer.partition(marker)
        return found

    def _fill(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise RuntimeError("DevTools closed the WebSocket")
        self.buffer += chunk

    def _take(self, count):
        while len(self.buffer) < count:
            self._fill()
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def _send(self, text):
        payload = text.encode()
        length = len(payload)
        if length < 126:
            head = struct.pack("!BB", 0x81, 0x80 | length)
        elif length < 1 << 16:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, length)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, length)
        mask = os.urandom(4)
        self.socket.sendall(head + mask + bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload)))

    def _receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(length)
            if first & 0x0F in (0x8, 0x9, 0xA):  # close, ping, pong: DevTools sends none of them mid-session
                raise RuntimeError(f"unexpected WebSocket control frame {first:#x}")
            message += payload
            if first & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (awaited when it is a promise)."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        self.socket.close()


class HeadlessChromium:
    """Chromium with a new empty profile, its DevTools on a port it picks itself, showing one URL."""

    FLAGS = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--remote-debugging-port=0", "--window-size=1280,1600"]

    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="studio-chromium-")
        self.log = open(os.path.join(self.profile, "chromium.log"), "w+")
        flags = [*self.FLAGS, f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen(["chromium", *flags, url], stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.page = None
        try:
            port = wait_for(self._devtools_port)
            if not port:
                raise RuntimeError(f"Chromium gave no DevTools port: {self._log_tail()}")
            target = wait_for(lambda: self._page_target(port))
            if not target:
                raise RuntimeError(f"Chromium showed no page: {self._log_tail()}")
            self.page = DevTools(target["webSocketDebuggerUrl"])
        except BaseException:
            self.stop()
            raise

    def _devtools_port(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"Chromium ended: {self._log_tail()}")
        try:
            with open(os.path.join(self.profile, "DevToolsActivePort")) as announced:
                return int(announced.readline())
        except (OSError, ValueError):
            return None

    @staticmethod
    def _page_target(port):
        with _DIRECT.open(f"http://127.0.0.1:{port}/json", timeout=5) as reply:
            pages = [target for target in json.loads(reply.read()) if target.get("type") == "page"]
        return pages[0] if pages else None

    def _log_tail(self):
        self.log.seek(0)
        return self.log.read()[-2000:]

    def stop(self):
        if self.page:
            self.page.close()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def start_peers(attempts=5):
    """oscdump on the control port and the bridge with the nine pipelines, on new ports when one was taken."""
    for attempt in range(attempts):
        ports = free_ports()
        try:
            dump = OSCDump(ports[1])
        except PortTaken as error:
            print(f"retrying: {error}", file=sys.stderr)
            continue
        try:
            return dump, HeadlessBridge(BRIDGE, ports=ports, sections=pipeline_sections(), QT_QPA_PLATFORM="offscreen")
        except PortTaken as error:
            print(f"retrying: {error}", file=sys.stderr)
            dump.stop()
    raise RuntimeError(f"no free ports after {attempts} attempts")


# What the page shows of its pictures: per tile in page order, its mode and whether its picture has arrived.
TILES = """[...document.querySelectorAll('figure.source')].map((figure) => {
    const image = figure.querySelector('img');
    return { id: figure.dataset.id, mode: figure.dataset.mode, src: image.getAttribute('src') || '',
             shown: image.complete && image.naturalWidth > 0 };
})"""


def text_of(element_id):
    return f"document.getElementById({json.dumps(element_id)}).textContent"


class StudioPageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump, cls.bridge = start_peers()
        try:
            cls.chromium = HeadlessChromium(cls.bridge.base + "/studio")
        except BaseException:
            cls.dump.stop()
            cls.bridge.stop()
            raise
        cls.page = cls.chromium.page

    @classmethod
    def tearDownClass(cls):
        screenshot = os.environ.get("STUDIO_SCREENSHOT")
        if screenshot:
            picture = cls.page.call("Page.captureScreenshot", format="png")["data"]
            with open(screenshot, "wb") as file:
                file.write(base64.b64decode(picture))
        cls.chromium.stop()
        cls.dump.stop()
        cls.bridge.stop()

    def tiles(self):
        return self.page.evaluate(TILES)

    def wait_for_pictures(self, ready):
        """The tiles once every source (the test pattern among them) is listed and they are ready."""
        tiles = wait_for(lambda: (lambda tiles: tiles if len(tiles) == len(PATTERNS) + 1 and ready(tiles) else None)(
            self.tiles()))
        self.assertTrue(tiles, self.tiles())
        return tiles

    def wait_for_live_pictures(self):
        """The tiles once the live ones show pictures, so that their streams hold their connections."""
        return self.wait_for_pictures(lambda tiles: (lambda live: len(live) == MAX_LIVE and all(
            tile["shown"] for tile in live))([tile for tile in tiles if tile.get("mode") == "live"]))

    def test_feedback_and_commands_get_through_beside_the_pictures(self):
        # Whatever the page streams, as many pictures as it may stream at once are showing before the show starts.
        self.wait_for_pictures(lambda tiles: sum(tile["shown"] for tile in tiles) >= MAX_LIVE)
        subprocess.run(["oscsend", "127.0.0.1", str(self.bridge.feedback), "/orvando/board/launchedcolumn", "isss",
                        "7", "Board", "Scene Seven", "Finale"], check=True)
        self.assertTrue(wait_for(lambda: self.page.evaluate(text_of("column")) == "Scene Seven"),
                        self.page.evaluate(text_of("column")))
        self.assertEqual(self.page.evaluate(text_of("next")), "Finale")

        for button, address in (("/api/osc/next-column", "/action/launchNextColumn"),
                                ("/api/osc/previous-column", "/action/launchPreviousColumn")):
            with self.subTest(button=button):
                self.page.evaluate(f"document.getElementById('reply').textContent = ''; "
                                   f"document.querySelector('button[data-post=\"{button}\"]').click()")
                self.assertTrue(wait_for(lambda: address in self.dump.addresses()), self.dump.addresses())
                self.assertTrue(wait_for(lambda: self.page.evaluate(text_of("reply"))
                                         == f"OSC sent to 127.0.0.1:{self.bridge.control}"),
                                self.page.evaluate(text_of("reply")))

        # The output request is answered too; headless, the bridge has only the one monitor.
        self.page.evaluate("document.getElementById('reply').textContent = ''; "
                           "document.querySelector('button[data-post=\"/api/fullscreen-output\"]').click()")
        self.assertTrue(wait_for(lambda: self.page.evaluate(text_of("reply")) == "No external display detected"),
                        self.page.evaluate(text_of("reply")))

    def test_a_clicked_source_streams_and_the_one_it_replaces_shows_its_snapshot(self):
        tiles = self.wait_for_live_pictures()
        live = [tile["id"] for tile in tiles if tile["mode"] == "live"]
        still = [tile["id"] for tile in tiles if tile["mode"] == "snapshot"]
        self.assertEqual(len(still), len(tiles) - MAX_LIVE)
        self.assertTrue(all("/stream/" in tile["src"] for tile in tiles if tile["mode"] == "live"), tiles)
        self.assertFalse(any("/stream/" in tile["src"] for tile in tiles if tile["mode"] != "live"), tiles)

        chosen = still[-1]
        self.page.evaluate(f"document.querySelector('figure[data-id={json.dumps(chosen)}]').click()")
        # The source clicked goes live; the last of the live ones makes room and shows the frame it last had.
        dropped = live[-1]

        def switched():
            by_id = {tile["id"]: tile for tile in self.tiles()}
            return (by_id[chosen]["mode"] == "live" and by_id[chosen]["shown"] and by_id[dropped]["mode"] == "snapshot"
                    and by_id[dropped]["src"].startswith("blob:") and by_id[dropped]["shown"])

        self.assertTrue(wait_for(switched), self.tiles())
        self.assertEqual(sum(tile["mode"] == "live" for tile in self.tiles()), MAX_LIVE)


if __name__ == "__main__":
    run_tests("BRIDGE")
