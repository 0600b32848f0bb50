#!/usr/bin/env python3
"""The control window of the real application under Xvfb, looked at in screenshots and used through xdotool.

Every bridge runs with a configuration folder of its own and free ports, never the defaults. The screenshots
are kept in the folder given as the second argument, so a reader can look at what the checks saw.

Usage: ControlWindowTest.py <bridge executable> <screenshot folder>
"""
import contextlib
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import ControlWindowX11  # noqa: E402
from bridge_test import (HeldPort, PortTaken, bridge_environment, bridge_status, check_own_status,  # noqa: E402
                         end_process, free_ports, on_free_ports, run_tests, start_xvfb, wait_for,
                         wait_for_own_status, write_bridge_settings)

EXECUTABLE = None
SHOTS = None
DISPLAY = None
XVFB = None

TITLE = "Orvando Derera Bridge"
BACKGROUND = (14, 18, 17)
GREEN = (0x30, 0xD1, 0x58)
RED = (0xFF, 0x45, 0x3A)
ORANGE = (0xFF, 0x9F, 0x0A)
TEST_TILE = (41, 69, 59)
BRAND_FALLBACK = (240, 110, 61)
SHEET = (0x1D, 0x23, 0x21)
ENGINE_SYMBOL = (92, 204, 161)

# Places in the window (x, y from its top-left corner) fixed by the layout's margins and sizes. The header
# and the footer keep their size in any window; the source list sits below the header.
STATUS_DOT = (116, 73)
BRAND_ICON = (30, 30)
TEST_MODE_WORD = (703, 290)
SOURCE_TILE = (40, 340)
SOURCE_SIZE_BOX = (598, 331, 662, 346)
LIVE_WORD = (700, 338)
STUDIO_PORT_FIELD = (75, 221)
OSC_FEEDBACK_PORT_FIELD = (283, 221)
LOGO_BAR = (18, 545, 140, 568)
COUNTDOWN_FIELD = (520, 156)
INTERFACE_MENU = (160, 156)
APPLY_PORTS_BUTTON = (688, 221)
COPY_ADDRESS_BUTTON = (676, 393)
SECOND_INTERFACE_ITEM = (160, 183)
COUNTDOWN_TEXT_BOX = (320, 148, 400, 164)


def ipv4_interfaces():
    """(name, address) of every interface with an IPv4 address other than the loopback."""
    found = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _, name in socket.if_nameindex():
            try:
                request = struct.pack("256s", name.encode()[:15])
                address = socket.inet_ntoa(fcntl.ioctl(probe.fileno(), 0x8915, request)[20:24])  # SIOCGIFADDR
            except OSError:
                continue
            if not address.startswith("127."):
                found.append((name, address))
    return found


def close_to(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def xdotool(*arguments):
    result = subprocess.run(["xdotool", *map(str, arguments)], capture_output=True, text=True,
                            env={**os.environ, "DISPLAY": DISPLAY}, timeout=20)
    return result.stdout.strip()


class Bridge:
    """The real application with its own settings and ports, showing its window on the test display. Given no
    Studio port, it chooses free ports, and chooses again when another process takes one before the bridge binds
    it; a Studio port given is used as it is, whether it can be bound or not."""

    def __init__(self, settings=None, images=True, studio_port=None):
        self.x11 = None
        if studio_port:
            self._start(settings, images, (studio_port, *free_ports()[1:]), check_ports=False)
        else:
            on_free_ports(lambda ports: self._start(settings, images, ports))

    def _start(self, settings, images, ports, check_ports=True):
        self.folder = tempfile.TemporaryDirectory(prefix="bridge-window-")
        self.studio, self.control, self.feedback = ports
        self.config = os.path.join(self.folder.name, "config")
        self.settings_file = os.path.join(self.config, "Ruvoze", "OrvandoRuvozeBridge.conf")
        values = write_bridge_settings(self.config, ports, settings)
        self.control = int(values["OrvandoRuvozeOSCControlPort"])
        self.feedback = int(values["OrvandoRuvozeOSCFeedbackPort"])
        executable = EXECUTABLE if images else self._tree_without_images()
        environment = bridge_environment(self.config, DISPLAY=DISPLAY, XDG_RUNTIME_DIR=self.folder.name,
                                         QT_QPA_PLATFORM="xcb")
        self.lines = []
        self.errors = open(os.path.join(self.folder.name, "stderr.txt"), "w+")
        self.process = subprocess.Popen([executable], env=environment, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self._wait_until_shown(check_ports)
        except BaseException:
            self.stop()
            raise
        self.x11 = ControlWindowX11.Display(DISPLAY)

    def _wait_until_shown(self, check_ports):
        if not wait_for(lambda: self.status_line() or self.process.poll() is not None):
            raise RuntimeError("the bridge printed no status line")
        if check_ports:
            if self.status_line() and self.status_line().startswith("Could not use"):
                raise PortTaken(f"the Studio port {self.studio} was taken: {self.status_line()}")
            wait_for_own_status(self.studio, self.control, self.feedback, lambda: self.process.poll() is None)
        self.window = wait_for(self._find_window)
        if not self.window:
            self.errors.seek(0)
            raise RuntimeError("the bridge showed no window: " + self.errors.read())

    def _tree_without_images(self):
        # The executable finds its resources beside its own folder, so a copied tree without images/ is enough.
        source_root = os.path.dirname(os.path.dirname(os.path.realpath(EXECUTABLE)))
        root = os.path.join(self.folder.name, "tree")
        os.makedirs(os.path.join(root, "bin"))
        shutil.copytree(os.path.join(source_root, "share"), os.path.join(root, "share"),
                        ignore=lambda folder, names: [name for name in names if name == "images"])
        target = os.path.join(root, "bin", os.path.basename(EXECUTABLE))
        try:
            os.link(os.path.realpath(EXECUTABLE), target)
        except OSError:
            shutil.copy2(EXECUTABLE, target)
        return target

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def status_line(self):
        return next((line for line in self.lines if line.startswith(("Offline Studio", "Could not use"))), None)

    def _find_window(self):
        found = xdotool("search", "--onlyvisible", "--pid", self.process.pid, "--name", f"^{TITLE}$")
        return int(found.split()[0]) if found else None

    def geometry(self):
        values = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", self.window).splitlines())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self):
        x, y, width, height = self.geometry()
        return self.x11.grab(x, y, width, height)

    def keep(self, image, name):
        os.makedirs(SHOTS, exist_ok=True)
        image.save_png(os.path.join(SHOTS, name + ".png"))

    def click(self, place):
        x, y, _, _ = self.geometry()
        xdotool("mousemove", "--sync", x + place[0], y + place[1])
        xdotool("click", "1")

    def settings_text(self):
        with open(self.settings_file) as conf:
            return conf.read()

    def stop(self):
        end_process(self.process)
        self.process.stdout.close()
        self.errors.close()
        if self.x11:
            self.x11.close()
        self.folder.cleanup()


def wait_for_image(bridge, condition, seconds=15.0):
    """The first screenshot that satisfies the condition, or the last one taken."""
    last = [None]

    def attempt():
        last[0] = bridge.screenshot()
        return condition(last[0])

    wait_for(attempt, seconds)
    return last[0]


def has_text_pixels(image, box, background=BACKGROUND, threshold=60):
    left, top, right, bottom = box
    return any(sum(abs(a - b) for a, b in zip(image.pixel(x, y), background)) > threshold
               for x in range(left, right) for y in range(top, bottom))


def strongest(image, box, background=BACKGROUND):
    """The pixel in the box that stands out most from the background: the full colour of thin text."""
    left, top, right, bottom = box
    best, distance = None, -1
    for y in range(top, bottom):
        for x in range(left, right):
            colour = image.pixel(x, y)
            difference = sum(abs(a - b) for a, b in zip(colour, background))
            if difference > distance:
                best, distance = colour, difference
    return best


def heading_colour(studio_port):
    """SYPHON READY in green once a frame-sharing runtime started (GStreamer, where it is installed), else TEST MODE
    in orange."""
    return GREEN if bridge_status(studio_port)["syphonAvailable"] else ORANGE


def heading_word_box(width):
    # Right-aligned 20 points in from the window's edge; the row moves up when the list's margins give way.
    return (width - 96, 268, width - 20, 300)


def feedback_value_box(height):
    # The footer keeps its size and sits on the window's bottom edge.
    return (126, height - 126, 226, height - 115)


class ControlWindowLayout(unittest.TestCase):
    """Screenshots at the default and the minimum size, checked at places the layout fixes."""

    def setUp(self):
        self.bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})

    def tearDown(self):
        self.bridge.stop()

    def test_default_size_shows_a_serving_bridge_and_the_live_test_pattern(self):
        self.assertTrue(self.bridge.status_line().startswith("Offline Studio ready on Localhost"))
        self.assertEqual(self.bridge.geometry()[2:], (760, 580))
        self.assertEqual(self.bridge.x11.minimum_size(self.bridge.window), (700, 520))

        def shows_live_row(image):
            return close_to(strongest(image, (688, 332, 720, 345)), GREEN, 40)

        image = wait_for_image(self.bridge, shows_live_row)
        self.bridge.keep(image, "ControlWindow-default")
        self.assertTrue(close_to(image.pixel(*STATUS_DOT), GREEN), image.pixel(*STATUS_DOT))
        self.assertTrue(close_to(strongest(image, heading_word_box(760)), heading_colour(self.bridge.studio), 40),
                        "the heading word in its colour")
        self.assertTrue(close_to(image.pixel(*SOURCE_TILE), TEST_TILE, 8), image.pixel(*SOURCE_TILE))
        self.assertTrue(shows_live_row(image), "LIVE in green")
        self.assertTrue(close_to(image.pixel(677, 338), GREEN), "the live dot")
        self.assertTrue(has_text_pixels(image, SOURCE_SIZE_BOX), "the size 960 × 540")
        self.assertTrue(close_to(strongest(image, feedback_value_box(580)), GREEN, 40), "feedback listening")
        self.assertTrue(close_to(image.pixel(24, 580 - 192), ENGINE_SYMBOL, 12), "the shield beside the engine")
        self.assertTrue(has_text_pixels(image, LOGO_BAR, strongest(image, (18, 545, 19, 546)), 12), "the logo")
        if os.path.exists(os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(EXECUTABLE))), "share",
                                       "orvando-ruvoze-bridge", "images", "ruvoze-icon.png")):
            self.assertFalse(close_to(image.pixel(*BRAND_ICON), BRAND_FALLBACK, 6), "the icon, not its stand-in")
            self.assertIsNotNone(self.bridge.x11.icon_size(self.bridge.window), "the application's icon")

    def test_minimum_size_keeps_header_heading_and_footer(self):
        xdotool("windowsize", self.bridge.window, 700, 520)
        self.assertTrue(wait_for(lambda: self.bridge.geometry()[2:] == (700, 520)))

        heading = heading_colour(self.bridge.studio)

        def settled(image):
            return close_to(strongest(image, feedback_value_box(520)), GREEN, 40) and close_to(
                strongest(image, heading_word_box(700)), heading, 40)

        image = wait_for_image(self.bridge, settled)
        self.bridge.keep(image, "ControlWindow-minimum")
        self.assertTrue(close_to(image.pixel(*STATUS_DOT), GREEN), image.pixel(*STATUS_DOT))
        self.assertTrue(settled(image), "the heading word and the feedback row at the minimum size")
        # The right-aligned button moved with the edge: its accent fill is beside the right margin.
        self.assertTrue(close_to(image.pixel(700 - 30, 58), (235, 99, 51), 30), image.pixel(670, 58))


class ControlWindowStates(unittest.TestCase):
    def test_a_port_that_cannot_be_bound_turns_the_status_dot_red(self):
        with HeldPort() as taken:
            taken.socket.listen()
            bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"},
                            studio_port=taken.port)
            try:
                self.assertEqual(bridge.status_line().split(" (")[0], "Could not use Localhost \u2014 127.0.0.1")
                image = wait_for_image(bridge, lambda shot: close_to(shot.pixel(*STATUS_DOT), RED))
                bridge.keep(image, "ControlWindow-not-serving")
                self.assertTrue(close_to(image.pixel(*STATUS_DOT), RED), image.pixel(*STATUS_DOT))
            finally:
                bridge.stop()

    def test_without_the_images_the_window_draws_its_stand_ins(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"}, images=False)
        try:
            image = wait_for_image(bridge, lambda shot: close_to(shot.pixel(*STATUS_DOT), GREEN))
            bridge.keep(image, "ControlWindow-without-images")
            self.assertTrue(close_to(image.pixel(*BRAND_ICON), BRAND_FALLBACK, 6), image.pixel(*BRAND_ICON))
            self.assertIsNone(bridge.x11.icon_size(bridge.window), "no icon to give the window")
            self.assertTrue(has_text_pixels(image, (48, 50, 68, 64), BRAND_FALLBACK), "the initials")
            self.assertFalse(has_text_pixels(image, LOGO_BAR, strongest(image, (18, 545, 19, 546)), 12),
                             "the logo bar stays empty")
        finally:
            bridge.stop()

    @staticmethod
    def shows_a_monitor_sized_window(bridge):
        windows = xdotool("search", "--onlyvisible", "--pid", bridge.process.pid, "--name", ".*").split()
        return any("Geometry: 1920x1080" in xdotool("getwindowgeometry", window) for window in windows)

    def test_closing_the_window_ends_the_process_with_status_zero(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        try:
            # The open fullscreen output window (the test display has a second monitor) must not keep the process.
            reply = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X",
                                    "POST", f"http://127.0.0.1:{bridge.studio}/api/fullscreen-output"],
                                   capture_output=True, text=True, timeout=20)
            self.assertEqual(reply.stdout, "200")
            self.assertTrue(wait_for(lambda: self.shows_a_monitor_sized_window(bridge)), "the output window opened")
            bridge.x11.close_window(bridge.window)
            self.assertEqual(bridge.process.wait(timeout=20), 0)
        finally:
            bridge.stop()


class ControlWindowControls(unittest.TestCase):
    def on_new_ports(self, body, attempts=5):
        """body(bridge, studio, feedback) on a new bridge with a free Studio and feedback port to move it to, made
        again on a new bridge and ports when another process took one of them before the bridge could bind it."""
        for attempt in range(attempts):
            bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
            try:
                in_use = {bridge.studio, bridge.control, bridge.feedback}
                ports = free_ports((socket.SOCK_STREAM, socket.SOCK_DGRAM))
                while in_use.intersection(ports):
                    ports = free_ports((socket.SOCK_STREAM, socket.SOCK_DGRAM))
                return body(bridge, *ports)
            except PortTaken as error:
                if attempt + 1 == attempts:
                    raise
                print(f"retrying on new ports: {error}", file=sys.stderr)
            finally:
                bridge.stop()

    def moved_status(self, bridge, studio, feedback, printed):
        """The status served on the ports the bridge moved to; PortTaken when another process had one of them."""
        status = wait_for(lambda: bridge_status(studio) or any(
            line.startswith("Could not use") for line in bridge.lines[printed:]))
        self.assertTrue(status, "the new Studio port answers")
        if status is True:
            raise PortTaken(f"the Studio port {studio} was taken: {bridge.lines[printed:]}")
        check_own_status(status, studio, bridge.control, feedback)
        return status

    def test_return_in_a_port_field_applies_all_three_ports(self):
        def body(bridge, studio, feedback):
            # Typing alone applies nothing; Return in the last field applies what both fields hold.
            self.type_into(bridge, STUDIO_PORT_FIELD, studio)
            self.type_into(bridge, OSC_FEEDBACK_PORT_FIELD, feedback)
            self.assertTrue(wait_for(lambda: bridge_status(bridge.studio) is not None, 5), "the old port still serves")
            printed = len(bridge.lines)
            xdotool("key", "Return")

            status = self.moved_status(bridge, studio, feedback, printed)
            self.assertEqual(status["oscFeedbackPort"], feedback)
            bridge.keep(bridge.screenshot(), "ControlWindow-ports-applied")
            self.assertIn(f"OrvandoRuvozeStudioPort={studio}", bridge.settings_text())

        self.on_new_ports(body)

    def test_apply_ports_and_copy_local_address_buttons(self):
        def body(bridge, studio, _):
            self.type_into(bridge, STUDIO_PORT_FIELD, studio)
            printed = len(bridge.lines)
            bridge.click(APPLY_PORTS_BUTTON)
            self.moved_status(bridge, studio, bridge.feedback, printed)
            bridge.click(COPY_ADDRESS_BUTTON)
            self.assertTrue(wait_for(lambda: any(line.startswith("Bridge address copied") for line in bridge.lines)),
                            bridge.lines)

        self.on_new_ports(body)

    def test_a_cleared_countdown_layer_stays_empty_on_screen_while_playback_is_stored(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true",
                                  "OrvandoRuvozePlaybackLayer": "Stage Left"})
        try:
            def text_colour(image):
                return strongest(image, COUNTDOWN_TEXT_BOX, strongest(image, (COUNTDOWN_TEXT_BOX[2], 151,
                                                                              COUNTDOWN_TEXT_BOX[2] + 1, 152)))

            bright = text_colour(wait_for_image(bridge, lambda shot: sum(text_colour(shot)) > 600))
            self.assertGreater(sum(bright), 600, "the stored name in the text colour")
            bridge.click(COUNTDOWN_FIELD)
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("key", "BackSpace")
            self.assertTrue(wait_for(lambda: "OrvandoRuvozePlaybackLayer=Playback" in bridge.settings_text()),
                            bridge.settings_text())
            image = wait_for_image(bridge, lambda shot: sum(text_colour(shot)) < 450)
            bridge.keep(image, "ControlWindow-countdown-layer-cleared")
            self.assertLess(sum(text_colour(image)), 450, "only the dim placeholder is left in the field")
        finally:
            bridge.stop()

    def test_choosing_an_interface_serves_there_and_choosing_it_again_changes_nothing(self):
        others = ipv4_interfaces()
        if not others:
            self.skipTest("this computer has no IPv4 interface besides the loopback")
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        try:
            bridge.click(INTERFACE_MENU)
            bridge.click(SECOND_INTERFACE_ITEM)
            chosen = wait_for(lambda: next((line for line in bridge.lines[1:]
                                            if line.startswith(("Offline Studio", "Could not use"))), None))
            self.assertIsNotNone(chosen, bridge.lines)
            served = [(name, address) for name, address in others if chosen.startswith(
                f"Offline Studio ready on {name} (http://{address}:{bridge.studio})")]
            self.assertTrue(served, f"{chosen} names none of {others}")
            image = wait_for_image(bridge, lambda shot: close_to(shot.pixel(*STATUS_DOT), GREEN))
            bridge.keep(image, "ControlWindow-interface-chosen")
            self.assertTrue(close_to(image.pixel(*STATUS_DOT), GREEN))

            printed = len(bridge.lines)
            bridge.click(INTERFACE_MENU)
            bridge.click(SECOND_INTERFACE_ITEM)
            self.assertIsNotNone(self.status_at(served[0][1], bridge.studio), "still serving there")
            self.assertEqual(bridge.lines[printed:], [], "the same interface again restarts nothing")
        finally:
            bridge.stop()

    @staticmethod
    def status_at(host, port):
        result = subprocess.run(["curl", "-sS", "--max-time", "2", f"http://{host}:{port}/api/status"],
                                capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else None

    @staticmethod
    def type_into(bridge, field, port):
        bridge.click(field)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", str(port))


class ControlWindowViewerReminder(unittest.TestCase):
    SHEET_PLACE = (400, 10)
    CHECKBOX = (161, 157)
    DISMISS = (189, 200)

    def sheet_shown(self, image):
        return close_to(image.pixel(*self.SHEET_PLACE), SHEET, 6)

    def test_the_reminder_stays_until_a_button_closes_it(self):
        bridge = Bridge()
        try:
            image = wait_for_image(bridge, self.sheet_shown)
            bridge.keep(image, "ControlWindow-viewer-reminder")
            self.assertTrue(self.sheet_shown(image), image.pixel(*self.SHEET_PLACE))
            self.assertTrue(close_to(image.pixel(164, 30), ORANGE, 12), "the warning sign")

            # Neither Escape nor a click beside the sheet closes it.
            xdotool("key", "Escape")
            bridge.click((700, 500))
            bridge.click(self.CHECKBOX)
            self.assertTrue(wait_for(lambda: "OrvandoRuvozeSuppressVectorworksViewerWarning=true"
                                     in bridge.settings_text()), bridge.settings_text())
            self.assertTrue(self.sheet_shown(bridge.screenshot()), "still shown after Escape and clicks")
            bridge.click(self.DISMISS)
            image = wait_for_image(bridge, lambda shot: not self.sheet_shown(shot))
            bridge.keep(image, "ControlWindow-viewer-reminder-dismissed")
            self.assertFalse(self.sheet_shown(image))
        finally:
            bridge.stop()


@contextlib.contextmanager
def test_display():
    """The paths given made absolute, and Xvfb for the length of the run."""
    global EXECUTABLE, SHOTS, DISPLAY, XVFB
    EXECUTABLE, SHOTS = os.path.abspath(EXECUTABLE), os.path.abspath(SHOTS)
    XVFB, DISPLAY = start_xvfb(3840, 1080)
    try:
        yield
    finally:
        end_process(XVFB)


if __name__ == "__main__":
    run_tests("EXECUTABLE", "SHOTS", around=test_display)
