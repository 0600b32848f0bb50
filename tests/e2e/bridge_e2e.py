#!/usr/bin/env python3
"""End-to-end checks of the running bridge with programs nobody here wrote: curl, oscsend, oscdump, ffprobe.

The bridge runs headless with a configuration folder of its own and free ports, never the defaults.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_test import HeadlessBridge, PortTaken, curl, free_ports, get_json, run_tests, wait_for  # noqa: E402

BRIDGE = None


def start_bridge(**options):
    """The bridge under test, headless, as the other end-to-end checks also start it."""
    return HeadlessBridge(BRIDGE, QT_QPA_PLATFORM="offscreen", **options)


class OSCDump:
    """liblo's oscdump on a UDP port, its lines collected with the time they arrived."""

    def __init__(self, port):
        self.lines = []
        self.process = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Ready once a datagram of ours comes out; oscdump ends at once when its port is taken.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            def ready_or_ended():
                if self.process.poll() is not None:
                    return "ended"
                probe.sendto(b"/e2e/ready\0\0,\0\0\0", ("127.0.0.1", port))
                return "ready" if "/e2e/ready" in self.addresses() else None

            if wait_for(ready_or_ended, 10) == "ready":
                return
        self.stop()
        raise PortTaken(f"oscdump could not listen on port {port}")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic(), line.strip()))

    def arrivals(self, since=0.0):
        """(time it arrived, address) of every message since then."""
        found = []
        for stamp, line in list(self.lines):
            # Each line is a time tag, the address, the type tags and the arguments.
            words = [word for word in line.split(" ") if word.startswith("/")]
            if stamp >= since and words:
                found.append((stamp, words[0]))
        return found

    def addresses(self, since=0.0):
        return [address for _, address in self.arrivals(since)]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=5)


def start_peers(attempts=5):
    """oscdump as the media server on the control port and the bridge beside it, started again on new ports
    when a port is taken before its process binds it (other tests bind ports of their own at the same time)."""
    for attempt in range(attempts):
        studio, control, feedback = free_ports()
        try:
            dump = OSCDump(control)
        except PortTaken as error:
            print(f"retrying: {error}", file=sys.stderr)
            continue
        try:
            return dump, start_bridge(ports=(studio, control, feedback))
        except PortTaken as error:
            print(f"retrying: {error}", file=sys.stderr)
            dump.stop()
    raise RuntimeError(f"no free ports after {attempts} attempts")


class BridgeEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump, cls.bridge = start_peers()
        cls.control_port = cls.bridge.control

    @classmethod
    def tearDownClass(cls):
        cls.dump.stop()
        code = cls.bridge.stop()
        assert code == 0, f"the bridge did not end cleanly on SIGTERM: {code}"

    def url(self, path):
        return self.bridge.base + path

    def test_unknown_path_is_not_found_in_the_reply_format(self):
        status, headers, body = curl(self.url("/api/unknown"))
        self.assertEqual(status, "HTTP/1.1 404 Not Found")
        self.assertEqual(body, b"Not found")
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertEqual(headers["access-control-allow-private-network"], "true")
        self.assertEqual(headers["cache-control"], "no-store, no-cache, must-revalidate")
        self.assertEqual(headers["connection"], "close")

    def test_studio_page_is_served(self):
        status, headers, body = curl(self.url("/studio"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn(b"<html", body)

    def test_preflight_and_traversal(self):
        status, headers, _ = curl("-X", "OPTIONS", self.url("/api/scene"))
        self.assertEqual(status, "HTTP/1.1 204 No Content")
        self.assertEqual(headers["content-length"], "0")
        status, _, body = curl("--path-as-is", self.url("/assets/../../../etc/passwd"))
        self.assertEqual(status, "HTTP/1.1 404 Not Found")
        self.assertEqual(body, b"Offline Studio is not installed")

    def test_ping_once_then_layer_time_four_times_a_second(self):
        self.assertTrue(wait_for(lambda: "/ping" in self.dump.addresses()))
        start = time.monotonic()

        def queries():
            return [stamp for stamp, address in self.dump.arrivals(since=start)
                    if address == "/layer:Playback/media/time/?"]

        # Nine queries make eight intervals, two seconds at four a second; three to five a second pass, as the
        # arrival times are taken on a busy machine.
        self.assertTrue(wait_for(lambda: len(queries()) >= 9), queries())
        first, ninth = queries()[0], queries()[8]
        self.assertGreaterEqual(ninth - first, 8 / 5)
        self.assertLessEqual(ninth - first, 8 / 3)
        self.assertEqual(self.dump.addresses().count("/ping"), 1)

    def test_column_command_reaches_the_media_server(self):
        start = time.monotonic()
        status, _, body = curl("-X", "POST", self.url("/api/osc/next-column"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(body.decode(), f"OSC sent to 127.0.0.1:{self.control_port}")
        self.assertTrue(wait_for(lambda: "/action/launchNextColumn" in self.dump.addresses(since=start)))
        status, _, body = curl("-X", "POST", "-H", "Origin: https://evil.example", self.url("/api/osc/next-column"))
        self.assertEqual(status, "HTTP/1.1 403 Forbidden")

    def test_feedback_from_oscsend_moves_the_documents(self):
        port = str(self.bridge.feedback)
        before = get_json(self.url("/api/status"))["oscFeedbackPacketsReceived"]
        subprocess.run(["oscsend", "127.0.0.1", port, "/orvando/board/launchedcolumn", "isss", "4", "Board", "Intro",
                        "Verse"], check=True)
        subprocess.run(["oscsend", "127.0.0.1", port, "/orvando/layer:Playback/media/time", "ff", "10.5", "60"],
                       check=True)
        self.assertTrue(wait_for(
            lambda: get_json(self.url("/api/column-feedback"))["oscFeedbackPacketsReceived"] >= before + 2))
        feedback = get_json(self.url("/api/column-feedback"))
        self.assertEqual(feedback["currentColumnIndex"], 4)
        self.assertEqual(feedback["currentColumnName"], "Intro")
        self.assertEqual(feedback["nextColumnName"], "Verse")
        self.assertEqual(feedback["playbackElapsedSeconds"], 10.5)
        self.assertEqual(feedback["playbackRemainingSeconds"], 49.5)
        status = get_json(self.url("/api/status"))
        self.assertEqual(status["currentColumnName"], "Intro")
        self.assertTrue(status["oscFeedbackListening"])

    def test_test_pattern_streams_as_mjpeg(self):
        result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                 "json", self.url("/stream/bridge-test-pattern.mjpeg")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        stream = json.loads(result.stdout)["streams"][0]
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("mjpeg", 960, 540))
        status, headers, body = curl(self.url("/snapshot/bridge-test-pattern.jpg"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["content-type"], "image/jpeg")
        self.assertTrue(body.startswith(b"\xff\xd8"))

    def test_stream_parts_decode_without_errors(self):
        # The parts are spliced from separately encoded rows: ffmpeg's own decoder, stopping at the first damaged
        # interval, must get through a run of them.
        result = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode", "-i",
                                 self.url("/stream/bridge-test-pattern.mjpeg"), "-frames:v", "40", "-f", "null", "-"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.strip(), "")

    def test_vwx_import_needs_the_viewer(self):
        with tempfile.NamedTemporaryFile() as drawing:
            drawing.write(b"v" * 600)
            drawing.flush()
            status, _, body = curl("-X", "POST", "--data-binary", "@" + drawing.name, self.url("/api/vwx-inspect"))
            self.assertEqual(status, "HTTP/1.1 422 Unprocessable Content")
            self.assertEqual(body, b"Vectorworks 2026 Viewer is required for direct VWX import.")
        with tempfile.NamedTemporaryFile() as drawing:
            drawing.write(b"v" * 511)
            drawing.flush()
            status, _, body = curl("-X", "POST", "--data-binary", "@" + drawing.name, self.url("/api/vwx-inspect"))
            self.assertEqual(status, "HTTP/1.1 400 Bad Request")


if __name__ == "__main__":
    run_tests("BRIDGE")
