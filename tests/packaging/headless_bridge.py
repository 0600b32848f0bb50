"""Starts an installed or extracted bridge with a configuration folder of its own and free ports, never the
defaults, and talks to it with curl."""
import os
import socket
import subprocess
import tempfile
import time


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_settings(config_home):
    """A settings file with free ports under config_home; returns the Studio port."""
    studio = free_port(socket.SOCK_STREAM)
    control, feedback = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    folder = os.path.join(config_home, "Ruvoze")
    os.makedirs(folder)
    with open(os.path.join(folder, "OrvandoRuvozeBridge.conf"), "w") as conf:
        conf.write(f"[General]\nOrvandoRuvozeStudioPort={studio}\n"
                   f"OrvandoRuvozeOSCControlPort={control}\nOrvandoRuvozeOSCFeedbackPort={feedback}\n")
    return studio


def bridge_environment(config_home, **extra):
    """The caller's environment without any display, with its own settings folder."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    environment["XDG_CONFIG_HOME"] = config_home
    if os.geteuid() == 0:
        environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    environment.update(extra)
    return environment


def wait_until_listening(port, still_running=lambda: True):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and still_running():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def curl(port, path):
    """Status code and body, as curl saw them."""
    result = subprocess.run(["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}",
                             f"http://127.0.0.1:{port}{path}"], capture_output=True, check=True)
    body, _, status = result.stdout.rpartition(b"\n")
    return int(status), body


class HeadlessBridge:
    """The bridge with no display, as the user service runs it when nobody is logged in."""

    def __init__(self, executable):
        self.config = tempfile.TemporaryDirectory(prefix="bridge-packaging-")
        self.studio = write_settings(self.config.name)
        self.process = subprocess.Popen([executable], env=bridge_environment(self.config.name),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def __enter__(self):
        if not wait_until_listening(self.studio, lambda: self.process.poll() is None):
            self.__exit__()
            raise RuntimeError("the bridge did not listen on its Studio port: " + self.output)
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.output = self.process.stdout.read()
        self.process.stdout.close()
        self.config.cleanup()

    def curl(self, path):
        return curl(self.studio, path)
