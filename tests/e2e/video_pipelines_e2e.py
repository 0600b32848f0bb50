#!/usr/bin/env python3
"""End-to-end checks of GStreamer pipelines configured in the settings, seen through the running bridge with
curl and ffprobe: listing, on-demand capture, size, rate, sharing, teardown and recovery.

No capture device is needed: every source is a videotestsrc pipeline, each with a named source element so
that its streaming thread ("stage:src") can be found among the bridge's threads, or a network camera this test
serves itself. The README's examples run as written where they need no device, and with a stand-in where they do.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_test import HeadlessBridge, curl, get_json, run_tests, wait_for  # noqa: E402

BRIDGE = None

def make_jpeg(width, height):
    result = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size={width}x{height}",
                             "-frames:v", "1", "-f", "mjpeg", "-"], capture_output=True, timeout=60, check=True)
    return result.stdout


class MultipartCamera:
    """A network MJPEG camera: multipart/x-mixed-replace JPEGs on /video, ten a second, on a port of its own."""

    def __init__(self):
        jpeg = make_jpeg(320, 240)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/video":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=camera")
                self.end_headers()
                try:
                    while not server.stopping.wait(0.1):
                        self.wfile.write(b"--camera\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                         + str(len(jpeg)).encode() + b"\r\n\r\n" + jpeg + b"\r\n")
                        self.wfile.flush()
                except OSError:
                    pass

            def log_message(self, *_):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.stopping = threading.Event()
        self.server = server
        self.port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.stopping.set()
        self.server.shutdown()


CAMERA = MultipartCamera()

# The README's pipeline examples; a device or network they need is stood in for by what gives the same output.
README_EXAMPLES = [
    ("Front camera", "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1 ! jpegenc ! "
                     "image/jpeg,width=1280,height=720,framerate=30/1", (1280, 720)),
    ("README stage camera", "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1",
     (1280, 720)),
    ("Media server", "videotestsrc is-live=true ! video/x-raw,width=640,height=360,framerate=30/1 ! jpegenc ! "
                     "matroskamux streamable=true ! matroskademux ! decodebin", (640, 360)),
    ("Network MJPEG camera", f"souphttpsrc location=http://127.0.0.1:{CAMERA.port}/video is-live=true ! "
                             "multipartdemux ! image/jpeg", (320, 240)),
]

PIPELINES = [
    ("Stage camera", "videotestsrc name=stage is-live=true ! video/x-raw,width=320,height=240,framerate=15/1"),
    ("Bad", "nosuchelement ! videoconvert"),
    ("Wide", "videotestsrc name=wide is-live=true ! video/x-raw,width=1920,height=1080,framerate=10/1"),
    ("Flaky", "videotestsrc name=flaky pattern=ball is-live=true ! video/x-raw,width=160,height=120,framerate=30/1"
              " ! identity error-after=10"),
    ("Camera", "videotestsrc name=camera is-live=true ! video/x-raw,width=640,height=360,framerate=15/1 ! jpegenc"),
    ("Sixty", "videotestsrc name=sixty is-live=true ! video/x-raw,width=160,height=90,framerate=60/1"),
    ("Unreachable", f"souphttpsrc location=http://127.0.0.1:{CAMERA.port}/missing is-live=true ! "
                    "multipartdemux ! image/jpeg"),
] + [(name, description) for name, description, _ in README_EXAMPLES]


def pipeline_sections():
    lines = ["[OrvandoRuvozeVideoPipelines]"]
    for index, (name, description) in enumerate(PIPELINES, start=1):
        lines.append(f"{index}\\name={name}")
        lines.append(f'{index}\\pipeline="{description}"')
    lines.append(f"size={len(PIPELINES)}")
    return "\n".join(lines) + "\n"


def stream_path(source_id):
    return "/stream/" + source_id.replace(" ", "%20") + ".mjpeg"


class MJPEGReader:
    """One viewer: reads the multipart stream on a thread and keeps every part's JPEG bytes' digest."""

    def __init__(self, port, path):
        self.parts = []
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buffer = b""
        try:
            while True:
                chunk = self.socket.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                while True:
                    start = buffer.find(b"--frame\r\n")
                    head_end = buffer.find(b"\r\n\r\n", start)
                    if start < 0 or head_end < 0:
                        break
                    length = None
                    for line in buffer[start:head_end].split(b"\r\n"):
                        if line.lower().startswith(b"content-length:"):
                            length = int(line.split(b":")[1])
                    body_start = head_end + 4
                    if length is None or len(buffer) < body_start + length + 2:
                        break
                    self.parts.append(hash(buffer[body_start:body_start + length]))
                    buffer = buffer[body_start + length + 2:]
        except OSError:
            return

    def changes(self):
        """How many parts differ from the part before them: new frames, not repeats of the latest one."""
        parts = list(self.parts)
        return sum(1 for before, after in zip(parts, parts[1:]) if before != after)

    def close(self):
        self.socket.close()
        self.reader.join(timeout=5)


def get_status(bridge):
    return get_json(bridge.base + "/api/status")


def source(status, source_id):
    for entry in status["sources"]:
        if entry["id"] == source_id:
            return entry
    return None


class VideoPipelinesEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = tempfile.NamedTemporaryFile(mode="w+", prefix="bridge-e2e-log-")
        cls.bridge = HeadlessBridge(BRIDGE, sections=pipeline_sections(), stderr=cls.log, QT_QPA_PLATFORM="offscreen")
        cls.first_status = get_status(cls.bridge)

    @classmethod
    def tearDownClass(cls):
        code = cls.bridge.stop()
        CAMERA.stop()
        cls.log.seek(0)
        cls.log_lines = cls.log.read().splitlines()
        cls.log.close()
        assert code == 0, f"the bridge did not end cleanly on SIGTERM: {code}"
        lines = [line for line in cls.log_lines if line.startswith("Video ")]
        # Both are logged exactly once however often the sources were listed and retried.
        assert lines.count('Video pipeline "Bad" could not be used: no element "nosuchelement"') == 1, lines
        flaky = [line for line in lines if line.startswith('Video source "Flaky" stopped: ')]
        assert len(flaky) == 1, lines
        unreachable = [line for line in lines if line.startswith('Video source "Unreachable" stopped: ')]
        assert len(unreachable) == 1, lines
        for name, _, _ in README_EXAMPLES:
            assert not [line for line in lines if f'"{name}"' in line], lines

    def streaming_threads(self, element):
        names = []
        folder = f"/proc/{self.bridge.process.pid}/task"
        for task in os.listdir(folder):
            try:
                with open(os.path.join(folder, task, "comm")) as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
        return [name for name in names if name.startswith(element + ":")]

    def test_pipelines_are_listed_with_their_names_and_no_size_until_watched(self):
        status = self.first_status
        self.assertTrue(status["syphonAvailable"])
        ids = [entry["id"] for entry in status["sources"]]
        self.assertNotIn("pipeline:Bad", ids)
        for name in ("Stage camera", "Wide", "Flaky", "Camera"):
            entry = source(status, "pipeline:" + name)
            self.assertIsNotNone(entry, ids)
            self.assertEqual((entry["name"], entry["appName"], entry["kind"]), (name, "GStreamer", "syphon"))
            self.assertEqual((entry["width"], entry["height"], entry["fps"]), (0, 0, 0.0))
            self.assertFalse(entry["connected"], "not connected before it gave a frame")
        self.assertEqual(ids[-1], "bridge-test-pattern")
        self.assertEqual(source(status, "pipeline:Stage camera")["streamURL"],
                         f"http://127.0.0.1:{self.bridge.studio}/stream/pipeline:Stage%20camera.mjpeg")

    def probe(self, source_id):
        result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                 "json", self.bridge.base + stream_path(source_id)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        stream = json.loads(result.stdout)["streams"][0]
        return stream["codec_name"], stream["width"], stream["height"]

    def test_ffprobe_reads_the_pipeline_size_and_the_status_shows_it(self):
        self.assertEqual(self.probe("pipeline:Stage camera"), ("mjpeg", 320, 240))
        self.assertEqual(self.probe("pipeline:Wide"), ("mjpeg", 1600, 900), "scaled down to the size limit")
        wide = source(get_status(self.bridge), "pipeline:Wide")
        self.assertEqual((wide["width"], wide["height"], wide["connected"]), (1920, 1080, True))
        status, headers, body = curl(self.bridge.base + "/snapshot/pipeline:Wide.jpg")
        self.assertEqual((status, headers["content-type"]), ("HTTP/1.1 200 OK", "image/jpeg"))
        self.assertEqual(self.probe("pipeline:Camera"), ("mjpeg", 640, 360), "a JPEG source, served as it came")

    def test_two_viewers_share_one_pipeline_whose_rate_is_reported_and_which_stops_after_the_last(self):
        self.assertTrue(wait_for(lambda: not self.streaming_threads("stage")), "nothing runs unwatched")
        first = MJPEGReader(self.bridge.studio, stream_path("pipeline:Stage camera"))
        second = MJPEGReader(self.bridge.studio, stream_path("pipeline:Stage camera"))
        try:
            self.assertTrue(wait_for(lambda: len(first.parts) >= 3 and len(second.parts) >= 3, 10))
            self.assertEqual(self.streaming_threads("stage"), ["stage:src"], "one pipeline for both viewers")
            # The rate is measured over windows of a second; the first may span an earlier viewer's absence.
            rate = lambda: source(get_status(self.bridge), "pipeline:Stage camera")["fps"]
            self.assertTrue(wait_for(lambda: 12.0 <= rate() <= 17.0, 5),
                            f"{rate()}: the pipeline's own 15 frames a second, not the capture timer's 60")
            first.close()
            parts = len(second.parts)
            self.assertTrue(wait_for(lambda: len(second.parts) >= parts + 3, 5), "the other viewer keeps its frames")
            self.assertEqual(self.streaming_threads("stage"), ["stage:src"])
        finally:
            first.close()
            second.close()
        self.assertTrue(wait_for(lambda: not self.streaming_threads("stage"), 5),
                        "the pipeline stops with its last viewer")

    def test_a_pipeline_that_errors_after_a_few_frames_recovers(self):
        viewer = MJPEGReader(self.bridge.studio, stream_path("pipeline:Flaky"))
        try:
            # Ten frames per run at most; more new frames than two runs give means it was restarted twice.
            self.assertTrue(wait_for(lambda: viewer.changes() > 20, 15), viewer.changes())
        finally:
            viewer.close()
        self.assertTrue(wait_for(lambda: not self.streaming_threads("flaky"), 5))

    def test_each_pipeline_is_tried_at_start_and_only_those_that_gave_a_frame_are_connected(self):
        connected = lambda name: source(get_status(self.bridge), "pipeline:" + name)["connected"]
        self.assertTrue(wait_for(lambda: connected("Stage camera") and connected("Camera"), 15))
        self.assertTrue(wait_for(lambda: not self.streaming_threads("stage"), 5), "the trial ends with its frame")
        self.assertFalse(connected("Unreachable"))

    def test_every_readme_example_gives_parts_of_its_size(self):
        for name, _, (width, height) in README_EXAMPLES:
            with self.subTest(name):
                self.assertEqual(self.probe("pipeline:" + name), ("mjpeg", width, height))

    def test_a_live_sixty_frame_source_watched_at_sixty_gives_new_pictures_in_every_part(self):
        viewer = MJPEGReader(self.bridge.studio, stream_path("pipeline:Sixty") + "?fps=60")
        try:
            self.assertTrue(wait_for(lambda: len(viewer.parts) >= 120, 20), len(viewer.parts))
            parts, changes = len(viewer.parts), viewer.changes()
        finally:
            viewer.close()
        # Half the parts repeating the one before is a source that reaches the bridge at 30. The source's clock and
        # the stream's beat against each other, and more so on a loaded machine: a few repeats are no fault.
        self.assertGreater(changes / (parts - 1), 0.62, (changes, parts))
        fps = source(get_status(self.bridge), "pipeline:Sixty")["fps"]
        self.assertTrue(50 <= fps <= 70, fps)


if __name__ == "__main__":
    run_tests("BRIDGE")
