#!/usr/bin/env python3
"""The control window of the real application under Xvfb with two monitors and a window manager (openbox), looked
at in screenshots and used through xdotool, as an operator would use it.

Every bridge runs with a configuration folder of its own and free ports, never the defaults. The screenshots
are kept in the folder given as the second argument, so a reader can look at what the checks saw.

Usage: ControlWindowTest.py <bridge executable> <screenshot folder> [unittest options, such as -k <pattern>]
"""
import contextlib
import fcntl
import os
import re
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
                         copied_program, end_process, free_ports, on_free_ports, run_tests, start_openbox, start_xvfb,
                         wait_for, wait_for_own_status, write_bridge_settings)

EXECUTABLE = None
SHOTS = None
DISPLAY = None
XVFB = None
WINDOW_MANAGER = None

TITLE = "Orvando Derera Bridge"
BACKGROUND = (14, 18, 17)
GREEN = (0x30, 0xD1, 0x58)
RED = (0xFF, 0x45, 0x3A)
ORANGE = (0xFF, 0x9F, 0x0A)
TEST_TILE = (41, 69, 59)
ACCENT = (235, 99, 51)
BRAND_FALLBACK = (240, 110, 61)
SHEET = (0x1D, 0x23, 0x21)
ENGINE_SYMBOL = (92, 204, 161)
FIELD_BORDER = (10, 13, 12)
FOCUS_RING = (221, 222, 222)
TOOLTIP = (43, 50, 48)

# Places in the window (x, y from its top-left corner) fixed by the layout's margins and sizes, at the default
# width. The header and the footer keep their size in any window; the source list sits below the header. Places
# in the footer are given from the window's bottom edge (a negative y).
STATUS_DOT = (116, 73)
BRAND_ICON = (30, 30)
SOURCE_TILE = (40, 340)
SOURCE_SIZE_BOX = (598, 331, 662, 346)
STUDIO_PORT_FIELD = (75, 221)
OSC_CONTROL_PORT_FIELD = (179, 221)
OSC_FEEDBACK_PORT_FIELD = (283, 221)
LOGO_BAR = (18, -35, 140, -12)
COUNTDOWN_FIELD = (620, 156)
INTERFACE_MENU = (160, 156)
INTERFACE_MENU_BOX = (32, 146, 480, 166)
APPLY_PORTS_BUTTON = (688, 221)
COPY_ADDRESS_BUTTON = (676, -187)
SECOND_INTERFACE_ITEM = (160, 183)
COUNTDOWN_TEXT_BOX = (524, 148, 604, 164)
# Where the source list's rows begin, and a column inside their panels left of the tiles.
SOURCE_LIST_TOP = 300
ROW_PANEL_COLUMN = 26
# The longest status the window shows.
LONG_STATUS = "Studio, OSC control and OSC feedback ports must be different"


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


# What the bridge starts to show a page: the URL opener and every browser it looks for. Stand-ins that only note
# their command line, so that no test opens a real browser and each can tell what a key or click launched.
DESKTOP_PROGRAMS = ("xdg-open", "chromium", "chromium-browser", "google-chrome-stable", "google-chrome",
                    "microsoft-edge-stable", "microsoft-edge")


def desktop_stand_ins(folder):
    """A folder of stand-ins for the desktop programs and the file they note each launch in."""
    programs = os.path.join(folder, "desktop-programs")
    launches = os.path.join(folder, "launches.txt")
    os.makedirs(programs)
    for name in DESKTOP_PROGRAMS:
        path = os.path.join(programs, name)
        with open(path, "w") as script:
            script.write(f'#!/bin/sh\necho "{name} $*" >> "{launches}"\n')
        os.chmod(path, 0o755)
    return programs, launches


class Bridge:
    """The real application with its own settings and ports, showing its window on the test display. Given no
    Studio port, it chooses free ports, and chooses again when another process takes one before the bridge binds
    it; a Studio port given is used as it is, whether it can be bound or not. The pages it opens go to stand-ins
    (launches() lists them)."""

    def __init__(self, settings=None, images=True, studio_port=None, sections=""):
        self.x11 = None
        self.folder = tempfile.TemporaryDirectory(prefix="bridge-window-")
        self.programs, self.launches_file = desktop_stand_ins(self.folder.name)
        self.config = os.path.join(self.folder.name, "config")
        self.settings_file = os.path.join(self.config, "Ruvoze", "OrvandoRuvozeBridge.conf")
        self.executable = EXECUTABLE if images else self._tree_without_images()
        try:
            if studio_port:
                self._start(self._write_settings(settings, sections, (studio_port, *free_ports()[1:])),
                            check_ports=False)
            else:
                on_free_ports(lambda ports: self._start(self._write_settings(settings, sections, ports)))
        except BaseException:
            self.folder.cleanup()
            raise

    def _write_settings(self, settings, sections, ports):
        values = write_bridge_settings(self.config, ports, settings, sections)
        return ports[0], int(values["OrvandoRuvozeOSCControlPort"]), int(values["OrvandoRuvozeOSCFeedbackPort"])

    def relaunch(self):
        """Ends this bridge, as a closed window or a signal ends it, and starts it again with the settings it left
        (on new ports, so that none another process took in between is in the way)."""
        self.end()

        def start(ports):
            with open(self.settings_file) as conf:
                text = conf.read()
            for key, port in zip(("OrvandoRuvozeStudioPort", "OrvandoRuvozeOSCControlPort",
                                  "OrvandoRuvozeOSCFeedbackPort"), ports):
                text = re.sub(f"^{key}=.*$", f"{key}={port}", text, flags=re.MULTILINE)
            with open(self.settings_file, "w") as conf:
                conf.write(text)
            self._start(ports)

        on_free_ports(start)

    def _start(self, ports, check_ports=True):
        self.studio, self.control, self.feedback = ports
        environment = bridge_environment(self.config, DISPLAY=DISPLAY, XDG_RUNTIME_DIR=self.folder.name,
                                         QT_QPA_PLATFORM="xcb",
                                         PATH=self.programs + os.pathsep + os.environ.get("PATH", os.defpath))
        self.lines = []
        self.errors = open(os.path.join(self.folder.name, "stderr.txt"), "w+")
        self.process = subprocess.Popen([self.executable], env=environment, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.x11 = ControlWindowX11.Display(DISPLAY)
        try:
            self._wait_until_shown(check_ports)
        except BaseException:
            self.end()
            raise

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
        # Mapped is not yet drawn: until the first frame paints the background (dimmed under a sheet), it is black.
        if not wait_for(lambda: self.screenshot().pixel(4, 4) != (0, 0, 0)):
            raise RuntimeError("the bridge's window was never drawn")

    def _tree_without_images(self):
        return copied_program(EXECUTABLE, self.folder.name, leave_out=("images",))

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def status_line(self):
        return next((line for line in self.lines if line.startswith(("Offline Studio", "Could not use"))), None)

    def _find_window(self):
        found = xdotool("search", "--onlyvisible", "--pid", self.process.pid, "--name", f"^{TITLE}$")
        return int(found.split()[0]) if found else None

    def geometry(self):
        return self.x11.geometry(self.window)

    def size(self):
        return self.geometry()[2:]

    def screenshot(self):
        x, y, width, height = self.geometry()
        return self.x11.grab(x, y, width, height)

    def resize(self, width, height):
        """Asks the window manager for a size; it keeps the window's minimum. Returns the size the window got."""
        minimum = self.x11.minimum_size(self.window)
        wanted = (max(width, minimum[0]), max(height, minimum[1]))
        xdotool("windowsize", self.window, width, height)
        if not wait_for(lambda: self.size() == wanted):
            raise AssertionError(f"the window is {self.size()}, not {wanted}")
        return wanted

    def keep(self, image, name):
        os.makedirs(SHOTS, exist_ok=True)
        image.save_png(os.path.join(SHOTS, name + ".png"))

    def click(self, place):
        """A click at a place in the window; a negative y counts from the window's bottom edge."""
        x, y, _, height = self.geometry()
        xdotool("mousemove", "--sync", x + place[0], y + (place[1] if place[1] >= 0 else height + place[1]))
        xdotool("click", "1")

    def new_lines(self, printed):
        """The status lines printed since the first `printed` ones."""
        return self.lines[printed:]

    def launches(self):
        """The command lines of the desktop programs the bridge started, in order."""
        if not os.path.exists(self.launches_file):
            return []
        with open(self.launches_file) as noted:
            return noted.read().splitlines()

    def settings_text(self):
        with open(self.settings_file) as conf:
            return conf.read()

    def end(self):
        """Ends the process (SIGTERM) and lets go of the display; the settings folder stays."""
        end_process(self.process)
        self.process.stdout.close()
        self.errors.close()
        if self.x11:
            self.x11.close()
            self.x11 = None

    def stop(self):
        self.end()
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


def looks_the_same(first, second, box, tolerance=12):
    """Whether two screenshots show the same in the box; a redrawn scene may differ in the last bit of its edges."""
    left, top, right, bottom = box
    return all(close_to(first.pixel(x, y), second.pixel(x, y), tolerance)
               for y in range(top, bottom) for x in range(left, right))


def countdown_field_width(image):
    """The width of the countdown layer field, from its left to its right border: the last two border columns in
    the settings row (the interface menu's right border comes before them)."""
    borders = [x for x in range(300, image.width) if close_to(image.pixel(x, 162), FIELD_BORDER, 4)]
    return borders[-1] - borders[-2] + 1 if len(borders) >= 2 else None


def application_icon_size():
    """Width and height of the icon the built tree gives the window, from its PNG header; None without one."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(EXECUTABLE))), "share",
                        "orvando-ruvoze-bridge", "images", "ruvoze-icon.png")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as png:
        return struct.unpack(">II", png.read(24)[16:24])


def tooltip_box(image, row=40):
    """The inside of the tooltip that crosses the row above the status line, from its fill; None without one."""
    filled = [x for x in range(image.width) if close_to(image.pixel(x, row), TOOLTIP, 3)]
    if len(filled) < 200:
        return None
    return filled[0] + 2, row, filled[-1] - 2, row + 20


def text_extent(image, box, background, threshold=60):
    """The leftmost and rightmost columns in the box with text pixels on the background."""
    left, top, right, bottom = box
    columns = [x for x in range(left, right) if any(differs(image.pixel(x, y), background, threshold)
                                                    for y in range(top, bottom))]
    return (columns[0], columns[-1]) if columns else (0, 0)


def from_bottom(box, height):
    """A box given with negative y (from the window's bottom edge) placed in a window of that height."""
    left, top, right, bottom = box
    return left, height + top, right, height + bottom


def heading_word_box(width):
    # Right-aligned 20 points in from the window's edge, below the header, whatever the window's height.
    return (width - 96, 268, width - 20, 300)


def feedback_value_box(height):
    # The footer keeps its size and sits on the window's bottom edge.
    return (126, height - 126, 226, height - 115)


def differs(colour, background, threshold):
    return sum(abs(a - b) for a, b in zip(colour, background)) > threshold


def source_row_runs(image):
    """The heights of the panels in the source list, top to bottom, each drawn from its top edge to its bottom edge:
    runs of panel pixels in a column inside the rows, left of their tiles. A row the list cuts off is shorter."""
    runs, start = [], None
    for y in range(SOURCE_LIST_TOP, image.height):
        inside = differs(image.pixel(ROW_PANEL_COLUMN, y), BACKGROUND, 9)
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            runs.append(y - start)
            start = None
    # Only panels: the footer's text, symbols and dividers make short runs or none.
    return [run for run in runs if run >= 30]


def three_sources():
    """Three capture pipelines in the settings file, beside the built-in test pattern."""
    names = ("Stage Camera", "Wide Shot", "Lectern")
    lines = ["[OrvandoRuvozeVideoPipelines]"]
    for index, name in enumerate(names, start=1):
        lines += [f"{index}\\name={name}", f"{index}\\pipeline=videotestsrc is-live=true"]
    lines.append(f"size={len(names)}")
    return "\n".join(lines) + "\n"


class ControlWindowLayout(unittest.TestCase):
    """Screenshots at the default and the minimum size, checked at places the layout fixes."""

    def setUp(self):
        self.bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})

    def tearDown(self):
        self.bridge.stop()

    @staticmethod
    def shows_live_row(image):
        # LIVE sits 40 points in from the window's right edge.
        return close_to(strongest(image, (image.width - 72, 332, image.width - 40, 345)), GREEN, 40)

    def test_default_size_shows_a_serving_bridge_and_the_live_test_pattern(self):
        self.assertTrue(self.bridge.status_line().startswith("Offline Studio ready on Localhost"))
        width, height = self.bridge.size()
        self.assertEqual(width, 760)
        minimum = self.bridge.x11.minimum_size(self.bridge.window)
        self.assertEqual(minimum[0], 700)
        self.assertLess(minimum[1], height)

        image = wait_for_image(self.bridge, self.shows_live_row)
        self.bridge.keep(image, "ControlWindow-default")
        self.assertTrue(close_to(image.pixel(*STATUS_DOT), GREEN), image.pixel(*STATUS_DOT))
        self.assertTrue(close_to(strongest(image, heading_word_box(width)), heading_colour(self.bridge.studio), 40),
                        "the heading word in its colour")
        self.assertTrue(close_to(image.pixel(*SOURCE_TILE), TEST_TILE, 8), image.pixel(*SOURCE_TILE))
        self.assertTrue(self.shows_live_row(image), "LIVE in green")
        self.assertTrue(close_to(strongest(image, (width - 78, 334, width - 64, 342)), GREEN), "the live dot")
        self.assertTrue(has_text_pixels(image, SOURCE_SIZE_BOX), "the size 960 × 540")
        self.assertEqual(countdown_field_width(image), 210, "the countdown column's width, whatever is left over")
        self.assertTrue(close_to(strongest(image, feedback_value_box(height)), GREEN, 40), "feedback listening")
        self.assertTrue(close_to(image.pixel(24, height - 192), ENGINE_SYMBOL, 12), "the shield beside the engine")
        logo = from_bottom(LOGO_BAR, height)
        self.assertTrue(has_text_pixels(image, logo, strongest(image, (18, logo[1], 19, logo[1] + 1)), 12), "the logo")
        if application_icon_size():
            self.assertFalse(close_to(image.pixel(*BRAND_ICON), BRAND_FALLBACK, 6), "the icon, not its stand-in")
            self.assertEqual(self.bridge.x11.icon_size(self.bridge.window), application_icon_size(),
                             "the application's icon")

    def settled_at(self, width, height):
        heading = heading_colour(self.bridge.studio)

        def settled(image):
            return self.shows_live_row(image) and close_to(strongest(image, feedback_value_box(height)), GREEN, 40) \
                and close_to(strongest(image, heading_word_box(width)), heading, 40)

        return settled

    def test_minimum_size_keeps_header_heading_and_footer(self):
        width, height = self.bridge.resize(600, 400)
        self.assertEqual(width, 700)

        settled = self.settled_at(width, height)
        image = wait_for_image(self.bridge, settled)
        self.bridge.keep(image, "ControlWindow-minimum")
        self.assertTrue(close_to(image.pixel(*STATUS_DOT), GREEN), image.pixel(*STATUS_DOT))
        self.assertTrue(settled(image), "the live row, the heading word and the feedback row at the minimum size")
        # The right-aligned button moved with the edge: its accent fill is beside the right margin.
        self.assertTrue(close_to(image.pixel(width - 30, 58), ACCENT, 30), image.pixel(width - 30, 58))

    def test_a_long_status_at_the_minimum_width_leaves_the_controls_on_the_right_whole(self):
        width, height = self.bridge.resize(700, 400)
        before = wait_for_image(self.bridge, self.settled_at(width, height))

        # Two equal ports give the longest status the window shows.
        ControlWindowControls.type_into(self.bridge, OSC_CONTROL_PORT_FIELD, self.bridge.studio)
        printed = len(self.bridge.lines)
        xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: any(line.startswith(LONG_STATUS) for line in self.bridge.new_lines(printed))),
                        self.bridge.new_lines(printed))
        status_box = (124, 64, 470, 82)
        after = wait_for_image(self.bridge, lambda shot: not looks_the_same(shot, before, status_box))
        self.bridge.keep(before, "ControlWindow-minimum-width-short-status")
        self.bridge.keep(after, "ControlWindow-minimum-width-long-status")
        self.assertFalse(looks_the_same(after, before, status_box), "the long status is shown")

        # Each of them exactly where it was with the short status, up to the window's edge.
        controls = {
            "Open Offline Studio": (width - 215, 36, width, 80),
            "Apply ports": (width - 120, 204, width, 236),
            "the heading word": heading_word_box(width)[:2] + (width, 300),
            "Copy local address": from_bottom((width - 150, -199, width, -174), height),
        }
        for name, box in controls.items():
            self.assertTrue(looks_the_same(after, before, box), f"{name} moved or changed")
        # Nothing reaches into the right margin: each line there is one colour, the window's or the footer's.
        for y in range(height):
            edge = after.pixel(width - 1, y)
            for x in range(width - 16, width - 1):
                self.assertTrue(close_to(after.pixel(x, y), edge, 8), f"{after.pixel(x, y)} at {x}, {y}")

        # The cut line, hovered, shows its whole text in a tooltip above it: wider than the cut line's text.
        x, y, _, _ = self.bridge.geometry()
        xdotool("mousemove", "--sync", x + 300, y + 73)
        hovered = wait_for_image(self.bridge, lambda shot: tooltip_box(shot) is not None)
        self.bridge.keep(hovered, "ControlWindow-minimum-width-status-tooltip")
        box = tooltip_box(hovered)
        self.assertIsNotNone(box, "a tooltip above the status line")
        cut = text_extent(after, (124, 66, width - 215, 82), BACKGROUND)
        whole = text_extent(hovered, box, TOOLTIP)
        self.assertGreater(whole[1] - whole[0], cut[1] - cut[0] + 20, f"the whole text {whole}, the cut one {cut}")


class ControlWindowSourceRows(unittest.TestCase):
    """With three configured sources and the test pattern the list overflows; the window's sizes still show whole
    rows: three at the default size, one at the minimum."""

    def test_the_default_size_shows_three_whole_rows_and_the_minimum_one(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"}, sections=three_sources())
        try:
            width, height = bridge.size()
            minimum = bridge.x11.minimum_size(bridge.window)
            # The two sizes differ by two rows and the two gaps between them (8 points each).
            row = (height - minimum[1]) / 2 - 8

            def whole_rows(image):
                return [run for run in source_row_runs(image) if abs(run - row) <= 1]

            image = wait_for_image(bridge, lambda shot: len(whole_rows(shot)) >= 3)
            bridge.keep(image, "ControlWindow-three-sources-default")
            self.assertGreaterEqual(row, 40, "a row holds its two lines of text")
            self.assertEqual(len(whole_rows(image)), 3, source_row_runs(image))
            self.assertEqual(source_row_runs(image), whole_rows(image), "no row cut off")

            bridge.resize(width, 1)
            image = wait_for_image(bridge, lambda shot: len(source_row_runs(shot)) == 1)
            bridge.keep(image, "ControlWindow-three-sources-minimum")
            self.assertEqual(len(whole_rows(image)), 1, source_row_runs(image))
            self.assertEqual(source_row_runs(image), whole_rows(image), "no row cut off")
        finally:
            bridge.stop()


class ControlWindowPlace(unittest.TestCase):
    def test_the_window_comes_back_at_the_size_and_place_it_was_left(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        try:
            def kept_position():
                with open(bridge.settings_file) as conf:
                    found = re.search(r"^position=@Point\((-?\d+) (-?\d+)\)$", conf.read(), flags=re.MULTILINE)
                return (int(found.group(1)), int(found.group(2))) if found else None

            def move_to(x, y):
                xdotool("windowmove", bridge.window, x, y)
                self.assertTrue(wait_for(lambda: bridge.geometry()[:2] == (x, y)), bridge.geometry())
                # The bridge keeps the place itself once the move reached it, before anything ends it.
                self.assertTrue(wait_for(lambda: kept_position() == (x, y)), kept_position())
                return bridge.geometry()

            minimum = bridge.x11.minimum_size(bridge.window)
            bridge.resize(minimum[0] + 40, minimum[1] + 60)
            # On the second monitor, as a control window beside the show often is.
            place = move_to(2100, 150)
            bridge.x11.close_window(bridge.window)
            self.assertEqual(bridge.process.wait(timeout=20), 0)
            bridge.relaunch()
            self.assertTrue(wait_for(lambda: bridge.geometry() == place), f"{bridge.geometry()} is not {place}")

            # Ended by a signal (a stopped service, a session ending), not closed.
            place = move_to(300, 200)
            bridge.relaunch()
            self.assertTrue(wait_for(lambda: bridge.geometry() == place), f"{bridge.geometry()} is not {place}")
            bridge.keep(bridge.screenshot(), "ControlWindow-place-remembered")

            # A place on a monitor that is gone: the window comes up on a screen, at its size.
            bridge.end()
            with open(bridge.settings_file) as conf:
                text = conf.read()
            with open(bridge.settings_file, "w") as conf:
                conf.write(re.sub(r"^position=.*$", "position=@Point(9000 150)", text, flags=re.MULTILINE))
            bridge.relaunch()
            x, y, width, height = bridge.geometry()
            self.assertEqual((width, height), place[2:])
            self.assertTrue(0 <= x < 3840 - 100 and 0 <= y < 1080 - 100, bridge.geometry())
        finally:
            bridge.stop()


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
            # The window manager may give a window without an icon one of its own; it is not the application's.
            self.assertNotEqual(bridge.x11.icon_size(bridge.window), application_icon_size(), "no icon of its own")
            self.assertTrue(has_text_pixels(image, (48, 50, 68, 64), BRAND_FALLBACK), "the initials")
            logo = from_bottom(LOGO_BAR, image.height)
            self.assertFalse(has_text_pixels(image, logo, strongest(image, (18, logo[1], 19, logo[1] + 1)), 12),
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

    def test_the_focused_studio_button_shows_a_ring_and_return_presses_it(self):
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        try:
            point_away(bridge)
            # Above the button, where its ring runs once it has the keyboard; the first control Tab reaches.
            ring_strip = (bridge.size()[0] - 180, 35, bridge.size()[0] - 30, 40)
            unfocused = wait_for_image(bridge, lambda shot: close_to(shot.pixel(*STATUS_DOT), GREEN))
            self.assertFalse(has_focus_ring(unfocused, ring_strip), "no ring before Tab")
            xdotool("key", "Tab")
            focused = wait_for_image(bridge, lambda shot: has_focus_ring(shot, ring_strip))
            bridge.keep(focused, "ControlWindow-studio-button-focused")
            self.assertTrue(has_focus_ring(focused, ring_strip), "the focused orange button shows its ring")

            xdotool("key", "Return")
            studio = f"--app=http://127.0.0.1:{bridge.studio}/studio"
            self.assertTrue(wait_for(lambda: any(studio in launch for launch in bridge.launches())), bridge.launches())
        finally:
            bridge.stop()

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

    def test_keys_on_the_interface_menu_switch_nothing(self):
        others = ipv4_interfaces()
        if not others:
            self.skipTest("this computer has no IPv4 interface besides the loopback")
        bridge = Bridge(settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        try:
            # Every key that would move a closed menu: arrows, Home, End and a typed letter.
            keys = ("Down", "Up", "End", "Home", others[0][0][0], "l")

            def press_keys_then_copy():
                """The status lines the keys caused; the copy after them is processed after them."""
                printed = len(bridge.lines)
                for key in keys:
                    xdotool("key", key)
                bridge.click(COPY_ADDRESS_BUTTON)
                self.assertTrue(wait_for(lambda: "Bridge address copied" in "".join(bridge.new_lines(printed))))
                return [line for line in bridge.new_lines(printed) if not line.startswith("Bridge address copied")]

            def popup_open(image):
                # The item under the pointer, or the current one, is lit in the accent colour.
                return any(close_to(image.pixel(40, y), ACCENT, 30) for y in range(146, 210))

            # Opened and closed again without a pick, the menu keeps the keyboard.
            localhost = bridge.screenshot()
            bridge.click(INTERFACE_MENU)
            self.assertTrue(popup_open(wait_for_image(bridge, popup_open)), "the menu opened")
            xdotool("key", "Escape")
            closed = wait_for_image(bridge, lambda shot: not popup_open(shot))
            bridge.keep(closed, "ControlWindow-interface-menu-focused")
            self.assertEqual(press_keys_then_copy(), [], "no key on the focused menu switches the interface")
            self.assertNotIn("OrvandoRuvozeNetworkInterface", bridge.settings_text())
            self.assertTrue(looks_the_same(bridge.screenshot(), localhost, INTERFACE_MENU_BOX),
                            "the menu still shows Localhost")

            # After a pick the menu lets the keyboard go.
            printed = len(bridge.lines)
            bridge.click(INTERFACE_MENU)
            wait_for_image(bridge, popup_open)
            bridge.click(SECOND_INTERFACE_ITEM)
            chosen = wait_for(lambda: next((line for line in bridge.new_lines(printed)
                                            if line.startswith(("Offline Studio", "Could not use"))), None))
            self.assertIsNotNone(chosen, bridge.lines)
            stored = re.search(r"^OrvandoRuvozeNetworkInterface=(.*)$", bridge.settings_text(), re.MULTILINE)
            self.assertIsNotNone(stored, bridge.settings_text())
            menu = wait_for_image(bridge, lambda shot: not popup_open(shot)
                                  and not looks_the_same(shot, localhost, INTERFACE_MENU_BOX))
            self.assertFalse(popup_open(menu), "the menu closed with the pick")
            self.assertEqual(press_keys_then_copy(), [], "no key after the pick switches the interface again")
            self.assertIn(f"OrvandoRuvozeNetworkInterface={stored.group(1)}", bridge.settings_text())
            self.assertTrue(looks_the_same(bridge.screenshot(), menu, INTERFACE_MENU_BOX), "the menu still shows the pick")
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


def point_away(bridge):
    """Moves the pointer off the window, so that no control in it shows a hover."""
    x, y, width, _ = bridge.geometry()
    xdotool("mousemove", "--sync", x + width + 40 if x + width + 40 < 3840 else max(x - 40, 0), y + 10)


def has_focus_ring(image, strip):
    """Whether the ring of a focused button runs through the strip (its lines lie 2 to 3 points outside it)."""
    return close_to(strongest(image, strip), FOCUS_RING, 24)


class ControlWindowViewerReminder(unittest.TestCase):
    SHEET_PLACE = (400, 10)
    CHECKBOX = (161, 157)
    DISMISS = (189, 200)
    # The sheet's controls in their Tab order, each in a box that holds it with its focus ring.
    SHEET_CONTROLS = (
        ("checkbox", (148, 144, 176, 170)),
        ("Dismiss", (143, 184, 235, 220)),
        ("Download Viewer", (360, 183, 493, 220)),
        ("Restart & Check", (493, 183, 616, 220)),
    )
    # Above "Download Viewer", where its ring runs when it has the keyboard.
    DOWNLOAD_RING_STRIP = (370, 184, 484, 189)
    # Controls behind the sheet, where they show beside it: the Studio button, the interface menu, the countdown
    # field, the Studio port field, Apply ports and Copy local address.
    BEHIND = ((638, 36, 750, 80), (24, 140, 122, 170), (638, 140, 740, 170), (24, 204, 122, 238),
              (640, 204, 740, 238), (606, 530, 750, 562))
    # Below the sheet's buttons, where it shows the outcome of its actions.
    OUTCOME_BOX = (149, 232, 560, 248)
    BELOW_THE_SHEET = (400, 245)
    DOWNLOAD_PAGE = "xdg-open https://www.vectorworks.net/"

    def sheet_shown(self, image):
        return close_to(image.pixel(*self.SHEET_PLACE), SHEET, 6)

    def shown_unfocused(self, bridge):
        """The sheet with the pointer off the window, before any of its controls has the keyboard."""
        point_away(bridge)
        image = wait_for_image(bridge, self.sheet_shown)
        self.assertTrue(self.sheet_shown(image), "the reminder is shown")
        return image

    def focused(self, image, unfocused):
        """The sheet's controls that look focused: those drawn otherwise than with nothing focused."""
        return [name for name, box in self.SHEET_CONTROLS if not looks_the_same(image, unfocused, box)]

    def tab_to(self, bridge, unfocused, name):
        """Presses Tab until the named control, and no other, has the keyboard; the screenshot that shows it. Each
        Tab is followed until the screen shows the focus moved, so that no earlier frame is taken for its result."""
        for _ in self.SHEET_CONTROLS:
            before = self.focused(bridge.screenshot(), unfocused)
            xdotool("key", "Tab")
            image = wait_for_image(bridge, lambda shot: len(self.focused(shot, unfocused)) == 1
                                   and self.focused(shot, unfocused) != before, 5)
            if self.focused(image, unfocused) == [name]:
                return image
        self.fail(f"Tab never reached {name}")

    def test_tab_walks_only_the_sheets_controls_and_no_key_reaches_the_window_behind(self):
        bridge = Bridge()
        try:
            unfocused = self.shown_unfocused(bridge)
            names = [name for name, _ in self.SHEET_CONTROLS]
            # Clicks on the controls beside the sheet, and keys before any Tab: under a sheet that left the keyboard
            # behind, these typed into a port field and pressed the Studio button.
            bridge.click(STUDIO_PORT_FIELD)
            bridge.click((700, 58))
            point_away(bridge)
            for key in ("9", "8", "space", "Return"):
                xdotool("key", key)

            walked, shots = [], []
            for key in ["Tab"] * (len(names) + 2) + ["shift+Tab"]:
                xdotool("key", key)
                before = walked[-1] if walked else None
                image = wait_for_image(bridge, lambda shot: len(self.focused(shot, unfocused)) == 1
                                       and self.focused(shot, unfocused) != [before])
                self.assertEqual(len(self.focused(image, unfocused)), 1, f"after {walked}: one control has focus")
                walked += self.focused(image, unfocused)
                shots.append(image)
                xdotool("key", "7")
                for box in self.BEHIND:
                    self.assertTrue(looks_the_same(image, unfocused, box), f"after {walked}: {box} behind changed")
            bridge.keep(shots[2], "ControlWindow-viewer-reminder-download-focused")
            self.assertEqual(walked, names + names[:2] + [names[0]], "Tab cycles in the sheet, shift+Tab goes back")
            self.assertTrue(has_focus_ring(shots[2], self.DOWNLOAD_RING_STRIP), "the focused orange button")
            self.assertFalse(has_focus_ring(unfocused, self.DOWNLOAD_RING_STRIP), "the unfocused orange button")

            # Dismissed from the keyboard, the window takes keys again: the port fields hold what they held.
            self.tab_to(bridge, unfocused, "Dismiss")
            xdotool("key", "Return")
            self.assertFalse(self.sheet_shown(wait_for_image(bridge, lambda shot: not self.sheet_shown(shot))))
            printed = len(bridge.lines)
            bridge.click(APPLY_PORTS_BUTTON)
            self.assertTrue(wait_for(lambda: "Network ports are already active" in "".join(bridge.new_lines(printed))),
                            bridge.new_lines(printed))
            self.assertEqual(bridge.launches(), [], "no key under the sheet opened the Studio")
            self.assertFalse([line for line in bridge.lines if "Studio" in line and "open" in line.lower()],
                             bridge.lines)
        finally:
            bridge.stop()

    def test_space_return_and_enter_press_the_focused_sheet_button_and_its_outcome_shows_in_the_sheet(self):
        bridge = Bridge()
        try:
            unfocused = self.shown_unfocused(bridge)
            self.assertFalse(close_to(unfocused.pixel(*self.BELOW_THE_SHEET), SHEET, 6), "no outcome before a press")
            self.tab_to(bridge, unfocused, "Download Viewer")
            for presses, key in enumerate(("space", "Return", "KP_Enter"), start=1):
                with self.subTest(key=key):
                    xdotool("key", key)
                    self.assertTrue(wait_for(lambda: len(bridge.launches()) == presses), bridge.launches())
                    self.assertTrue(bridge.launches()[-1].startswith(self.DOWNLOAD_PAGE), bridge.launches())
            self.assertTrue(any(line.startswith("Vectorworks Viewer download page opened") for line in bridge.lines))
            image = wait_for_image(bridge, lambda shot: close_to(shot.pixel(*self.BELOW_THE_SHEET), SHEET, 6))
            bridge.keep(image, "ControlWindow-viewer-reminder-download-outcome")
            self.assertTrue(has_text_pixels(image, self.OUTCOME_BOX, SHEET), "the outcome, in the sheet")

            printed = len(bridge.lines)
            self.tab_to(bridge, unfocused, "Restart & Check")
            xdotool("key", "Return")
            self.assertTrue(wait_for(lambda: any(line.startswith("Vectorworks Viewer is not installed yet")
                                                 for line in bridge.new_lines(printed))), bridge.new_lines(printed))
            checked = wait_for_image(bridge, lambda shot: not looks_the_same(shot, image, self.OUTCOME_BOX))
            bridge.keep(checked, "ControlWindow-viewer-reminder-check-outcome")
            self.assertFalse(looks_the_same(checked, image, self.OUTCOME_BOX), "the new outcome replaced the old")
            self.assertTrue(self.sheet_shown(checked), "the Viewer is still missing")

            # Toggled and toggled back, the checkbox looks as it did, so that Tab can find Dismiss by its looks.
            unchecked = self.tab_to(bridge, unfocused, "checkbox")
            checkbox = self.SHEET_CONTROLS[0][1]
            for key, stored, looks_unchecked in (("KP_Enter", "true", False), ("Return", "false", True)):
                xdotool("key", key)
                self.assertTrue(wait_for(lambda: f"OrvandoRuvozeSuppressVectorworksViewerWarning={stored}"
                                         in bridge.settings_text()), bridge.settings_text())
                shown = wait_for_image(bridge,
                                       lambda shot: looks_the_same(shot, unchecked, checkbox) == looks_unchecked)
                self.assertEqual(looks_the_same(shown, unchecked, checkbox), looks_unchecked, f"after {key}")
            self.tab_to(bridge, unfocused, "Dismiss")
            xdotool("key", "KP_Enter")
            self.assertFalse(self.sheet_shown(wait_for_image(bridge, lambda shot: not self.sheet_shown(shot))))
            self.assertEqual(len(bridge.launches()), 3, "only the three presses of Download Viewer opened a page")
        finally:
            bridge.stop()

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
    """The paths given made absolute, and Xvfb with its window manager for the length of the run."""
    global EXECUTABLE, SHOTS, DISPLAY, XVFB, WINDOW_MANAGER
    EXECUTABLE, SHOTS = os.path.abspath(EXECUTABLE), os.path.abspath(SHOTS)
    XVFB, DISPLAY = start_xvfb(3840, 1080)
    try:
        WINDOW_MANAGER = start_openbox(DISPLAY)
    except BaseException:
        end_process(XVFB)
        raise
    try:
        yield
    finally:
        end_process(WINDOW_MANAGER)
        end_process(XVFB)


if __name__ == "__main__":
    run_tests("EXECUTABLE", "SHOTS", around=test_display)
