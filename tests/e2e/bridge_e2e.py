#!/usr/bin/env python3
"""End-to-end checks of the running bridge with programs nobody here wrote: curl, oscsend, oscdump, ffprobe.

The bridge runs headless with a configuration folder of its own and free ports, never the defaults.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BRIDGE = None


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_ports():
    ports = set()
    while len(ports) < 3:
        ports.add(free_port(socket.SOCK_STREAM if not ports else socket.SOCK_DGRAM))
    studio, control, feedback = list(ports)
    return studio, control, feedback


class Bridge:
    def __init__(self, executable, settings=None):
        self.config = tempfile.TemporaryDirectory(prefix="bridge-e2e-")
        self.studio, self.control, self.feedback = free_ports()
        values = {
            "OrvandoRuvozeStudioPort": self.studio,
            "OrvandoRuvozeOSCControlPort": self.control,
            "OrvandoRuvozeOSCFeedbackPort": self.feedback,
        }
        values.update(settings or {})
        folder = os.path.join(self.config.name, "Ruvoze")
        os.makedirs(folder)
        with open(os.path.join(folder, "OrvandoRuvozeBridge.conf"), "w") as conf:
            conf.write("[General]\n")
            for key, value in values.items():
                conf.write(f"{key}={value}\n")
        environment = dict(os.environ)
        environment["XDG_CONFIG_HOME"] = self.config.name
        environment["QT_QPA_PLATFORM"] = "offscreen"
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        if os.geteuid() == 0:
            environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.process = subprocess.Popen([executable], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.base = f"http://127.0.0.1:{self.studio}"
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the bridge exited: " + self.process.stderr.read())
            try:
                with socket.create_connection(("127.0.0.1", self.studio), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the bridge did not listen")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = None
        self.config.cleanup()
        return code


def curl(*arguments):
    result = subprocess.run(["curl", "-sS", "-i", "--max-time", "10", *arguments], capture_output=True)
    head, _, body = result.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


class BridgeEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge(BRIDGE)

    @classmethod
    def tearDownClass(cls):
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


def main():
    global BRIDGE
    BRIDGE = sys.argv.pop(1)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
