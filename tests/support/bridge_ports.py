"""Free loopback ports for a bridge under test, and how to tell that one of them was taken by another process
before the bridge could bind it: under a parallel ctest other tests bind ports of their own at the same time, so
a port seen free may be gone a moment later. Nothing here can hold a port across the start of another process;
instead a start that lost a port raises PortTaken and is made again on new ports."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request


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
    """Asks the process to end (SIGTERM) and waits; kills it when it has not ended within the given seconds."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# The Studio (HTTP over TCP), then OSC control and OSC feedback (UDP).
STUDIO_AND_OSC = (socket.SOCK_STREAM, socket.SOCK_DGRAM, socket.SOCK_DGRAM)

# No proxy from the environment may stand between a test and the loopback.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def free_ports(kinds=STUDIO_AND_OSC):
    """One loopback port per kind, each probed for the protocol it will carry and all held together, so they
    differ (the bridge refuses one number for two of its ports, even across protocols)."""
    while True:
        probes = [socket.socket(socket.AF_INET, kind) for kind in kinds]
        try:
            for probe in probes:
                probe.bind(("127.0.0.1", 0))
            ports = tuple(probe.getsockname()[1] for probe in probes)
        finally:
            for probe in probes:
                probe.close()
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
    deadline = time.monotonic() + seconds
    status = None
    while time.monotonic() < deadline:
        if not running():
            raise RuntimeError("the bridge exited")
        status = bridge_status(studio)
        if status is not None:
            break
        time.sleep(0.05)
    if status is not None and status.get("oscPort") == control and status.get("oscFeedbackPort") == feedback:
        # The Studio port accepts before the feedback listener binds, so a status read at once may not show it
        # listening yet; a port that stays unbound stays so.
        listening_by = time.monotonic() + feedback_seconds
        while not status.get("oscFeedbackListening") and time.monotonic() < listening_by:
            time.sleep(0.05)
            status = bridge_status(studio) or status
    check_own_status(status, studio, control, feedback)
    return status


def on_free_ports(start, attempts=5, kinds=STUDIO_AND_OSC):
    """start(ports) on new free ports until it raises no PortTaken; start ends what it began before it raises."""
    for attempt in range(attempts):
        try:
            return start(free_ports(kinds))
        except PortTaken as error:
            if attempt + 1 == attempts:
                raise
            print(f"retrying on new ports: {error}", file=sys.stderr)
