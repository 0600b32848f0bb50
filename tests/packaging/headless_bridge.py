"""Starts an installed or extracted bridge with a configuration folder of its own and free ports, never the
defaults, and talks to it with curl."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_ports import (PortTaken, end_process, free_ports, on_free_ports, wait_for_own_status,  # noqa: E402,F401
                          write_bridge_settings)


def write_settings(config_home, ports=None):
    """A settings file under config_home with the given ports (else free ones); returns the Studio, OSC control and
    OSC feedback ports."""
    ports = ports or free_ports()
    write_bridge_settings(config_home, ports)
    return tuple(ports)


def bridge_environment(config_home, **extra):
    """The caller's environment without any display, with its own settings folder."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    environment["XDG_CONFIG_HOME"] = config_home
    if os.geteuid() == 0:
        environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    environment.update(extra)
    return environment


def curl(port, path):
    """Status code and body, as curl saw them."""
    result = subprocess.run(["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}",
                             f"http://127.0.0.1:{port}{path}"], capture_output=True, check=True)
    body, _, status = result.stdout.rpartition(b"\n")
    return int(status), body


class HeadlessBridge:
    """The bridge with no display, as the user service runs it when nobody is logged in. It is started on free
    ports, and started again on new ones when another process takes one before the bridge binds it."""

    def __init__(self, executable):
        self.executable = executable
        self.process = None

    def __enter__(self):
        on_free_ports(self._start)
        return self

    def _start(self, ports):
        self.config = tempfile.TemporaryDirectory(prefix="bridge-packaging-")
        self.studio, control, feedback = write_settings(self.config.name, ports)
        self.process = subprocess.Popen([self.executable], env=bridge_environment(self.config.name),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            wait_for_own_status(self.studio, control, feedback, lambda: self.process.poll() is None)
        except PortTaken:
            self.__exit__()
            raise
        except RuntimeError as error:
            self.__exit__()
            raise RuntimeError(f"{error} before serving on its Studio port: {self.output}") from None

    def __exit__(self, *_):
        end_process(self.process)
        self.output = self.process.stdout.read()
        self.process.stdout.close()
        self.config.cleanup()

    def curl(self, path):
        return curl(self.studio, path)
