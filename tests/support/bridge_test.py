"""What every Python test of the bridge shares: polling with a deadline, curl, the environment the bridge and its
web engine run in, a virtual display with a window manager, free and held loopback ports, the bridge started
headless, and the main that runs a test file.

Free ports: under a parallel ctest other tests bind ports of their own at the same time, so a port seen free may be
gone a moment later. Nothing here can hold a port across the start of another process; instead a start that lost a
port raises PortTaken and is made again on new ports."""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from typing import NamedTuple

# Bounds only a failure: what the tests wait for comes from other processes, which a loaded machine slows down.
WAIT_SECONDS = 20.0


def wait_for(condition, seconds=WAIT_SECONDS, interval=0.05):
    """Polls until the condition gives a true value or the time is up; returns that value, else the last one."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    return condition()


class Reply(NamedTuple):
    """An HTTP reply as curl saw it: the status line, the header fields by lower-case name, the body."""
    status: str
    headers: dict
    body: bytes

    @property
    def code(self):
        return int(self.status.split(" ")[1]) if self.status else 0


def curl(*arguments, seconds=10):
    """curl with the given arguments (a URL among them); an empty status line when nothing answered."""
    result = subprocess.run(["curl", "-sS", "-i", "--max-time", str(seconds), *arguments], capture_output=True)
    head, _, body = result.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Reply(lines[0], headers, body)


def get_json(url):
    """The JSON body of a 200 reply."""
    reply = curl(url)
    assert reply.status == "HTTP/1.1 200 OK", reply.status
    return json.loads(reply.body)


def bridge_environment(config_home, **extra):
    """The caller's environment without any display, with its own settings folder (its data folder, where the
    Studio's browser profile goes, inside it), and the web engine's sandbox off where it cannot run (as root); extra
    values are set last, and an extra None takes that name out."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    environment["XDG_CONFIG_HOME"] = config_home
    environment["XDG_DATA_HOME"] = os.path.join(config_home, "data")
    if os.geteuid() == 0:
        environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    for key, value in extra.items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    return environment


def start_xvfb(width, height, monitors=("LEFT", "RIGHT"), preexec_fn=None):
    """Xvfb on a display number it picks itself, its screen split into the named monitors side by side (the first
    one primary) as xrandr sees them; returns the process and the display's name (":N")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL,
                               preexec_fn=preexec_fn)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as announced:
        display = ":" + announced.readline().decode().strip()
    environment = {**os.environ, "DISPLAY": display}
    each = width // max(len(monitors), 1)
    for index, name in enumerate(monitors):
        # Millimetres for 96 dots per inch, as a real monitor reports them.
        geometry = f"{each}/{round(each * 25.4 / 96)}x{height}/{round(height * 25.4 / 96)}+{index * each}+0"
        subprocess.run(["xrandr", "--setmonitor", name, geometry, "screen" if index == 0 else "none"],
                       env=environment, capture_output=True, check=True)
    return process, display


def start_openbox(display, preexec_fn=None):
    """openbox on the display, once it manages the screen (it has announced itself as the desktop's window manager);
    returns its process."""
    environment = {**os.environ, "DISPLAY": display}
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=preexec_fn)

    def managing():
        answer = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=environment, capture_output=True,
                                text=True)
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in answer.stdout

    if not wait_for(managing):
        end_process(manager)
        raise RuntimeError("openbox did not take the screen")
    return manager


class PortTaken(RuntimeError):
    """A port chosen as free was bound by someone else before the process meant for it could bind it."""


def write_bridge_settings(config_home, ports, settings=None, sections=""):
    """The bridge's settings file under config_home: the three ports, then any other [General] values (which may
    override the ports), then whole further sections as text. Returns the [General] values written."""
    studio, control, feedback = ports
    values = {
        "OrvandoRuvozeStudioPort": studio,
        "OrvandoRuvozeOSCControlPort": control,
        "OrvandoRuvozeOSCFeedbackPort": feedback,
    }
    values.update(settings or {})
    folder = os.path.join(config_home, "Ruvoze")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "OrvandoRuvozeBridge.conf"), "w") as conf:
        conf.write("[General]\n")
        for key, value in values.items():
            conf.write(f"{key}={value}\n")
        conf.write(sections)
    return values


def end_process(process, seconds=10):
    """Asks the process to end (SIGTERM) and waits; kills it when it has not ended within the given seconds. Returns
    its exit code."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


# The Studio (HTTP over TCP), then OSC control and OSC feedback (UDP).
STUDIO_AND_OSC = (socket.SOCK_STREAM, socket.SOCK_DGRAM, socket.SOCK_DGRAM)

# No proxy from the environment may stand between a test and the loopback.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class HeldPort:
    """A loopback port bound for as long as the object is open: a port the bridge finds taken."""

    def __init__(self, kind=socket.SOCK_STREAM):
        self.socket = socket.socket(socket.AF_INET, kind)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.socket.close()


def free_ports(kinds=STUDIO_AND_OSC):
    """One loopback port per kind, each probed for the protocol it will carry and all held together, so they
    differ (the bridge refuses one number for two of its ports, even across protocols)."""
    while True:
        with contextlib.ExitStack() as held:
            ports = tuple(held.enter_context(HeldPort(kind)).port for kind in kinds)
        if len(set(ports)) == len(ports):
            return ports


def bridge_status(port, host="127.0.0.1", timeout=2.0):
    """/api/status on the port as a dict; None when nothing there answers it with JSON."""
    try:
        with _DIRECT.open(f"http://{host}:{port}/api/status", timeout=timeout) as reply:
            return json.loads(reply.read())
    except (OSError, ValueError):
        return None


def check_own_status(status, studio, control, feedback):
    """Raises PortTaken unless the status is that of a bridge serving with these ports and listening for feedback."""
    if status is None:
        raise PortTaken(f"nothing answers /api/status on port {studio}")
    if status.get("oscPort") != control or status.get("oscFeedbackPort") != feedback:
        raise PortTaken(f"another bridge answers on port {studio}")
    if not status.get("oscFeedbackListening"):
        raise PortTaken(f"the feedback port {feedback} was taken")


def wait_for_own_status(studio, control, feedback, running=lambda: True, seconds=20.0, feedback_seconds=5.0):
    """The status of the bridge started with these ports, once it serves. PortTaken when it does not come to serve
    on its Studio port, something else answers there, or its feedback port was taken; RuntimeError when the
    process ended (that is no port's fault)."""
    def serving():
        if not running():
            raise RuntimeError("the bridge exited")
        return bridge_status(studio)

    status = wait_for(serving, seconds)
    if status is not None and status.get("oscPort") == control and status.get("oscFeedbackPort") == feedback:
        # The Studio port accepts before the feedback listener binds, so a status read at once may not show it
        # listening yet; a port that stays unbound stays so.
        status = wait_for(lambda: _listening(bridge_status(studio) or status), feedback_seconds) or status
    check_own_status(status, studio, control, feedback)
    return status


def _listening(status):
    return status if status.get("oscFeedbackListening") else None


def on_free_ports(start, attempts=5, kinds=STUDIO_AND_OSC):
    """start(ports) on new free ports until it raises no PortTaken; start ends what it began before it raises."""
    for attempt in range(attempts):
        try:
            return start(free_ports(kinds))
        except PortTaken as error:
            if attempt + 1 == attempts:
                raise
            print(f"retrying on new ports: {error}", file=sys.stderr)


class HeadlessBridge:
    """The bridge with no display, as the user service runs it when nobody is logged in, with a settings folder of
    its own. Given no ports it starts on free ones, and again on new ones when another process takes one before the
    bridge binds it. Its standard output (and error, unless told otherwise) is kept in `output` once it ended."""

    def __init__(self, executable, settings=None, ports=None, sections="", stderr=subprocess.STDOUT, **environment):
        self.executable = executable
        self._options = (settings, sections, stderr, environment)
        self.process = None
        self.output = ""
        if ports:
            self._start(ports)
        else:
            on_free_ports(self._start)

    def _start(self, ports):
        settings, sections, stderr, environment = self._options
        self.config = tempfile.TemporaryDirectory(prefix="bridge-headless-")
        values = write_bridge_settings(self.config.name, ports, settings, sections)
        self.studio = ports[0]
        # The settings may name other OSC ports than the ones chosen.
        self.control = int(values["OrvandoRuvozeOSCControlPort"])
        self.feedback = int(values["OrvandoRuvozeOSCFeedbackPort"])
        self.base = f"http://127.0.0.1:{self.studio}"
        self.process = subprocess.Popen([self.executable], env=bridge_environment(self.config.name, **environment),
                                        stdout=subprocess.PIPE, stderr=stderr, text=True)
        try:
            wait_for_own_status(self.studio, self.control, self.feedback, lambda: self.process.poll() is None)
        except PortTaken:
            self.stop()
            raise
        except RuntimeError as error:
            self.stop()
            raise RuntimeError(f"{error} before serving on its Studio port: {self.output}") from None

    def stop(self):
        """Ends the bridge and returns its exit code."""
        code = end_process(self.process)
        self.output = self.process.stdout.read()
        self.process.stdout.close()
        self.config.cleanup()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def curl(self, path):
        """Status code and body of a GET of the path."""
        reply = curl(self.base + path)
        return reply.code, reply.body


def run_tests(*names, around=contextlib.nullcontext):
    """The main of a test file: binds the command line's first arguments to the given names in the file (its
    executable, build folder, version...), then runs its tests inside around() and exits with their verdict."""
    if len(sys.argv) <= len(names):
        sys.exit(f"usage: {sys.argv[0]} " + " ".join(f"<{name.lower()}>" for name in names))
    module = sys.modules["__main__"]
    for name, value in zip(names, sys.argv[1:]):
        setattr(module, name, value)
    with around():
        program = unittest.main(module=module, argv=[sys.argv[0], *sys.argv[1 + len(names):]], verbosity=2,
                                exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


def copied_program(executable, folder, leave_out=()):
    """The built program and its share/ tree copied under folder (the program linked where it can be), leaving out
    the resource folders named; the program finds its resources beside its own folder, so the copy runs as the
    original does."""
    built_root = os.path.dirname(os.path.dirname(os.path.realpath(executable)))
    root = os.path.join(folder, "tree")
    shutil.copytree(os.path.join(built_root, "share"), os.path.join(root, "share"),
                    ignore=lambda _, names: [name for name in names if name in leave_out])
    os.makedirs(os.path.join(root, "bin"))
    target = os.path.join(root, "bin", os.path.basename(executable))
    try:
        os.link(os.path.realpath(executable), target)
    except OSError:
        shutil.copy2(executable, target)
    return target
