"""Starts an installed or extracted bridge headless with a configuration folder of its own and free ports."""
import os
import socket
import subprocess
import tempfile
import time


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class HeadlessBridge:
    def __init__(self, executable):
        self.config = tempfile.TemporaryDirectory(prefix="bridge-packaging-")
        self.studio = free_port(socket.SOCK_STREAM)
        control, feedback = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        folder = os.path.join(self.config.name, "Ruvoze")
        os.makedirs(folder)
        with open(os.path.join(folder, "OrvandoRuvozeBridge.conf"), "w") as conf:
            conf.write(f"[General]\nOrvandoRuvozeStudioPort={self.studio}\n"
                       f"OrvandoRuvozeOSCControlPort={control}\nOrvandoRuvozeOSCFeedbackPort={feedback}\n")
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment["XDG_CONFIG_HOME"] = self.config.name
        if os.geteuid() == 0:
            environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.process = subprocess.Popen([executable], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.base = f"http://127.0.0.1:{self.studio}"

    def __enter__(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the bridge exited: " + self.process.stdout.read())
            try:
                with socket.create_connection(("127.0.0.1", self.studio), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the bridge did not listen on its Studio port")

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.config.cleanup()

    def curl(self, path):
        """Status code and body, as curl saw them."""
        result = subprocess.run(["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}", self.base + path],
                                capture_output=True, check=True)
        body, _, status = result.stdout.rpartition(b"\n")
        return int(status), body

