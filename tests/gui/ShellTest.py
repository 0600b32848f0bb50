#!/usr/bin/env python3
"""The application shell on a desktop as an operator has it: two monitors side by side under Xvfb with openbox
managing the windows and its workspaces. The output window stays on its monitor across a workspace switch and keeps
out of the taskbar and pager; a second launch hands over to the running bridge, which brings its window to the
workspace in use, and ends; a display that is gone leaves the bridge serving headless; the window's class is the one
the launcher entry names. Under weston with two outputs, the output opens on the output the control window is not
on, also after the window was dragged to the other one, and the Studio opens in Chromium drawing on Wayland.

Every bridge runs with a settings folder of its own and free ports, never the defaults. Screenshots are kept in the
folder given as the third argument.

Usage: ShellTest.py <bridge executable> <launcher entry> <screenshot folder>
"""
import contextlib
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import ControlWindowX11  # noqa: E402
from bridge_test import (bridge_environment, copied_program, curl, end_process, get_json, on_free_ports,  # noqa: E402
                         run_tests, start_openbox, start_xvfb, wait_for, wait_for_own_status, write_bridge_settings)

EXECUTABLE = None
ENTRY = None
SHOTS = None
DISPLAY = None

TITLE = "Orvando Derera Bridge"
OUTPUT_TITLE = "Orvando Derera Studio output"
MONITOR = (1920, 1080)
ACCENT = (235, 99, 51)
PAGE = (30, 144, 255)
CONTROL_BACKGROUND = (14, 18, 17)
STUDIO_PAGE_COLOUR = (200, 30, 160)
COLOURED_PAGE = "<!doctype html><html><body style=\"margin:0;background:rgb(%d,%d,%d)\"></body></html>"
OUTPUT_PAGE = COLOURED_PAGE % PAGE


def x11(program, *arguments):
    result = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True,
                            env={**os.environ, "DISPLAY": DISPLAY}, timeout=20)
    return result.stdout.strip()


def window_property(window, name):
    """The property's value as xprop prints it after the '=' (or ':'), or None when the window does not have it."""
    line = x11("xprop", "-id", window, name)
    for separator in (" = ", ": "):
        if separator in line and "not found" not in line and "no such atom" not in line:
            return line.split(separator, 1)[1]
    return None


def is_viewable(window):
    return "IsViewable" in x11("xwininfo", "-id", window)


def close_to(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def end_with_this_test():
    """For child processes: they end when the test process ends, also when a time limit kills it."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def shows_control_window(image):
    """Whether the control window's background is on the screen, looked for on a coarse grid."""
    return any(close_to(image.pixel(x, y), CONTROL_BACKGROUND, 3)
               for x in range(0, image.width, 40) for y in range(0, image.height, 40))


def start_desktop():
    """Xvfb on a display number it picks itself, two monitors, and openbox once it manages the screen."""
    global DISPLAY
    server, DISPLAY = start_xvfb(2 * MONITOR[0], MONITOR[1], preexec_fn=end_with_this_test)
    try:
        manager = start_openbox(DISPLAY, preexec_fn=end_with_this_test)
    except BaseException:
        end_process(server)
        raise
    return server, manager


def shot(display, name, box=(0, 0, 2 * MONITOR[0], MONITOR[1])):
    image = display.grab(*box)
    os.makedirs(SHOTS, exist_ok=True)
    image.save_png(os.path.join(SHOTS, name + ".png"))
    return image


class Bridge:
    """The real application with its own settings, runtime folder and free ports. `environment` adds to (None
    values take from) the environment it runs in."""

    def __init__(self, environment=None, executable=None, settings=None):
        self.folder = tempfile.TemporaryDirectory(prefix="bridge-shell-")
        self.extra = environment or {}
        self.executable = executable or EXECUTABLE
        self.settings = settings
        on_free_ports(self._start)

    def _start(self, ports):
        self.studio, control, feedback = ports
        write_bridge_settings(self.config, ports, self.settings)
        # To a file: a pipe nobody reads while the bridge runs could fill and stop it.
        self.errors = open(os.path.join(self.folder.name, "stderr.txt"), "w+")
        self.process = self.launch(self.errors)
        # The status lines are drained so that the pipe never fills.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        try:
            wait_for_own_status(self.studio, control, feedback, lambda: self.process.poll() is None)
        except BaseException:
            self.stop()
            raise

    @property
    def config(self):
        return os.path.join(self.folder.name, "config")

    def environment(self):
        runtime = os.path.join(self.folder.name, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return bridge_environment(self.config, **{"DISPLAY": DISPLAY, "XDG_RUNTIME_DIR": runtime,
                                                  "QT_QPA_PLATFORM": "xcb", **self.extra})

    def launch(self, errors=subprocess.PIPE):
        """Starts the program with this bridge's settings and runtime folder (a first or a later launch)."""
        return subprocess.Popen([self.executable], env=self.environment(), stdout=subprocess.PIPE, stderr=errors,
                                text=True, preexec_fn=end_with_this_test)

    def curl(self, path, *arguments):
        """The body as text; None when nothing answered."""
        reply = curl(*arguments, f"http://127.0.0.1:{self.studio}{path}")
        return reply.body.decode() if reply.status else None

    def request_output(self):
        origin = f"http://127.0.0.1:{self.studio}"
        return self.curl("/api/fullscreen-output", "-X", "POST", "-H", f"Origin: {origin}")

    def window(self, title):
        found = x11("xdotool", "search", "--all", "--onlyvisible", "--pid", self.process.pid, "--name", f"^{title}$")
        return int(found.split()[0]) if found else None

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read()

    def stop(self):
        end_process(self.process)
        self.process.stdout.close()
        self.errors.close()
        self.folder.cleanup()


def tree_with_output_page(folder, studio_page=None):
    """A copy of the program's tree whose output page is one known colour, so a screenshot tells where it is; the
    Studio's page too when one is given."""
    target = copied_program(EXECUTABLE, folder)
    web = os.path.join(os.path.dirname(os.path.dirname(target)), "share", "orvando-ruvoze-bridge", "StudioWeb")
    for name, text in (("output.html", OUTPUT_PAGE), ("studio.html", studio_page)):
        if text:
            with open(os.path.join(web, name), "w") as page:
                page.write(text)
    return target


class OnTheDesktop(unittest.TestCase):
    """One bridge with its window, used as an operator would, in the order of a show."""

    @classmethod
    def setUpClass(cls):
        # The output page's colour tells in a screenshot where the page is.
        cls.tree = tempfile.TemporaryDirectory(prefix="bridge-shell-tree-")
        cls.display = ControlWindowX11.Display(DISPLAY)
        # Without the Viewer reminder, whose sheet would take the clicks on the window.
        cls.bridge = Bridge(executable=tree_with_output_page(cls.tree.name),
                            settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"})
        cls.control = wait_for(lambda: cls.bridge.window(TITLE))
        if not cls.control:
            cls.tearDownClass()
            raise RuntimeError("the bridge showed no window")

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        cls.display.close()
        cls.tree.cleanup()

    def test_1_the_window_class_is_the_one_the_launcher_entry_names(self):
        with open(ENTRY) as entry:
            keys = dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)
        self.assertIn("StartupWMClass", keys)
        instance, window_class = [part.strip().strip('"') for part in
                                  window_property(self.control, "WM_CLASS").split(",")]
        self.assertEqual(window_class, keys["StartupWMClass"])
        self.assertEqual(instance, keys["Exec"].split()[0], "the instance is the program's name")

    def test_2_the_output_keeps_its_monitor_across_a_workspace_switch(self):
        x11("xdotool", "mousemove", "--sync", MONITOR[0] // 2, MONITOR[1] // 2)
        self.assertEqual(self.bridge.request_output(), "Fullscreen output requested")
        output = wait_for(lambda: self.bridge.window(OUTPUT_TITLE))
        self.assertTrue(output, "the output window was shown")
        centre = (MONITOR[0] + MONITOR[0] // 2, MONITOR[1] // 2)
        self.assertTrue(wait_for(lambda: close_to(self.display.grab(*centre, 1, 1).pixel(0, 0), PAGE)),
                        "the page is on the right monitor")
        shot(self.display, "Shell-output-workspace-1")

        states = wait_for(lambda: window_property(output, "_NET_WM_STATE"), 5) or ""
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", states)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", states)
        self.assertEqual(window_property(output, "_NET_WM_DESKTOP"), "4294967295", "on every desktop")
        # A window manager that knows the sticky state keeps it; openbox has only "every desktop" for it.
        if "_NET_WM_STATE_STICKY" in x11("xprop", "-root", "_NET_SUPPORTED"):
            self.assertIn("_NET_WM_STATE_STICKY", states)

        try:
            x11("xdotool", "set_desktop", 1)
            self.assertTrue(wait_for(lambda: window_property(self.control, "_NET_WM_DESKTOP") == "0"
                                     and not is_viewable(self.control)), "the control window stayed behind")
            self.assertTrue(is_viewable(output), "the output is still shown")
            image = shot(self.display, "Shell-output-workspace-2")
            self.assertTrue(close_to(image.pixel(*centre), PAGE), image.pixel(*centre))
        finally:
            x11("xdotool", "set_desktop", 0)
        self.assertTrue(wait_for(lambda: is_viewable(self.control)))
        self.assertEqual(self.bridge.curl("/api/fullscreen-output/close", "-X", "POST", "-H",
                                          f"Origin: http://127.0.0.1:{self.bridge.studio}"),
                         "Fullscreen output closed")
        self.assertTrue(wait_for(lambda: not self.bridge.window(OUTPUT_TITLE)))

    def test_3_a_second_launch_brings_the_window_forward_and_ends(self):
        x11("xdotool", "windowminimize", "--sync", self.control)
        self.assertTrue(wait_for(lambda: not is_viewable(self.control)), "minimised")
        second = self.bridge.launch()
        out, err = second.communicate(timeout=60)
        self.assertEqual(second.returncode, 0, err)
        self.assertIn("its window was brought forward", out)
        self.assertTrue(wait_for(lambda: is_viewable(self.control)), "the window came back")
        active = x11("xprop", "-root", "_NET_ACTIVE_WINDOW")
        self.assertIn(hex(self.control), active)
        self.assertTrue(wait_for(lambda: shows_control_window(shot(self.display, "Shell-second-launch"))),
                        "the window is drawn again")
        self.assertIsNotNone(self.bridge.curl("/api/status"), "the first bridge keeps serving")
        self.assertIsNone(self.bridge.process.poll())

    def test_4_a_second_launch_brings_the_window_to_the_workspace_in_use(self):
        # A window manager refuses an application's own request to activate a window on another workspace.
        self.assertEqual(window_property(self.control, "_NET_WM_DESKTOP"), "0")
        try:
            x11("xdotool", "set_desktop", 2)
            self.assertTrue(wait_for(lambda: x11("xdotool", "get_desktop") == "2" and not is_viewable(self.control)),
                            "the operator is on another workspace")
            second = self.bridge.launch()
            out, err = second.communicate(timeout=60)
            self.assertEqual(second.returncode, 0, err)
            self.assertIn("its window was brought forward", out)
            self.assertTrue(wait_for(lambda: x11("xdotool", "get_desktop_for_window", self.control) == "2"),
                            "the window came to the workspace in use")
            self.assertTrue(wait_for(lambda: x11("xdotool", "getactivewindow") == str(self.control)), "and is active")
            self.assertTrue(is_viewable(self.control))
            self.assertEqual(x11("xdotool", "get_desktop"), "2", "the operator stays on the workspace in use")
        finally:
            x11("xdotool", "set_desktop_for_window", self.control, 0)
            x11("xdotool", "set_desktop", 0)


    def test_5_the_output_hides_while_its_monitor_is_gone_and_comes_back_with_it(self):
        x11("xdotool", "mousemove", "--sync", MONITOR[0] // 2, MONITOR[1] // 2)
        self.assertEqual(self.bridge.request_output(), "Fullscreen output requested")
        output = wait_for(lambda: self.bridge.window(OUTPUT_TITLE))
        self.assertTrue(output, "the output window was shown")
        right = MONITOR[0]

        def covers_the_right_monitor():
            # Its middle and its corners: a window that came back misaligned leaves a strip uncovered.
            return all(close_to(self.display.grab(x, y, 1, 1).pixel(0, 0), PAGE)
                       for x, y in ((right + MONITOR[0] // 2, MONITOR[1] // 2), (right + 1, 1),
                                    (2 * MONITOR[0] - 2, MONITOR[1] - 2)))

        def external_display():
            return get_json(f"http://127.0.0.1:{self.bridge.studio}/api/external-display")

        self.assertTrue(wait_for(covers_the_right_monitor))
        self.assertEqual(external_display(), {"active": True, "available": True})
        try:
            x11("xrandr", "--delmonitor", "RIGHT")
            self.assertTrue(wait_for(lambda: not is_viewable(output)), "hidden while its monitor is gone")
            image = shot(self.display, "Shell-output-monitor-gone", (0, 0, MONITOR[0], MONITOR[1]))
            self.assertFalse(any(close_to(image.pixel(x, y), PAGE) for x in range(0, MONITOR[0], 8)
                                 for y in (0, MONITOR[1] // 2, MONITOR[1] - 1)), "nothing of it on the operator's monitor")
            self.assertTrue(wait_for(lambda: external_display() == {"active": False, "available": False}),
                            external_display())
        finally:
            x11("xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none")
        self.assertTrue(wait_for(lambda: is_viewable(output)), "shown again when its monitor returns")
        self.assertTrue(wait_for(covers_the_right_monitor), "over the whole monitor again")
        shot(self.display, "Shell-output-monitor-back")
        self.assertEqual(external_display(), {"active": True, "available": True})
        self.assertEqual(self.bridge.curl("/api/fullscreen-output/close", "-X", "POST", "-H",
                                          f"Origin: http://127.0.0.1:{self.bridge.studio}"),
                         "Fullscreen output closed")
        self.assertTrue(wait_for(lambda: not self.bridge.window(OUTPUT_TITLE)))

    def test_6_the_control_window_shows_the_output_and_takes_it_off(self):
        geometry = dict(line.split("=", 1) for line in
                        x11("xdotool", "getwindowgeometry", "--shell", self.control).splitlines())
        box = tuple(int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        # The button is the rightmost wide thing that appears in the lower right of the window when the output opens
        # (the output's state left of it changes too, the status line above, and the source list may show its thin
        # scroll bar).
        lower_right = [(x, y) for x in range(box[2] // 2, box[2], 2) for y in range(box[3] // 2, box[3], 2)]
        x11("xdotool", "mousemove", "--sync", MONITOR[0] // 2, MONITOR[1] - 1)
        before = self.display.grab(*box)
        self.assertEqual(self.bridge.request_output(), "Fullscreen output requested")
        output = wait_for(lambda: self.bridge.window(OUTPUT_TITLE))
        self.assertTrue(output, "the output window was shown")

        def appeared():
            image = self.display.grab(*box)
            changed = [place for place in lower_right if not close_to(image.pixel(*place), before.pixel(*place), 3)]
            return changed if len(changed) > 20 else None

        changed = wait_for(appeared)
        self.assertTrue(changed, "a button to close the output appeared")
        shot(self.display, "Shell-output-row", box)
        clusters = []
        for x in sorted({x for x, _ in changed}):
            if clusters and x - clusters[-1][1] <= 8:
                clusters[-1][1] = x
            else:
                clusters.append([x, x])
        left, right = next(cluster for cluster in reversed(clusters) if cluster[1] - cluster[0] >= 30)
        xs, ys = [x for x, _ in changed if left <= x <= right], [y for x, y in changed if left <= x <= right]
        button = (box[0] + (min(xs) + max(xs)) // 2, box[1] + (min(ys) + max(ys)) // 2)
        x11("xdotool", "mousemove", "--sync", *button)
        x11("xdotool", "click", "1")
        self.assertTrue(wait_for(lambda: not self.bridge.window(OUTPUT_TITLE)), "the output is off")
        self.assertEqual(get_json(f"http://127.0.0.1:{self.bridge.studio}/api/external-display")["active"], False)
        shot(self.display, "Shell-output-row-closed", box)


class WithoutADisplay(unittest.TestCase):
    def test_a_display_that_is_gone_leaves_the_bridge_serving_headless(self):
        gone = next(f":{number}" for number in range(990, 1100)
                    if not os.path.exists(f"/tmp/.X11-unix/X{number}"))
        for name, extra in (("X11 only", {"DISPLAY": gone}),
                            ("explicit xcb", {"DISPLAY": gone, "QT_QPA_PLATFORM": "xcb"}),
                            ("both gone", {"DISPLAY": gone, "WAYLAND_DISPLAY": "wayland-gone",
                                           "QT_QPA_PLATFORM": None})):
            with self.subTest(name):
                bridge = Bridge(extra)
                try:
                    self.assertIsNotNone(bridge.curl("/studio"))
                    self.assertIsNone(bridge.process.poll())
                    self.assertIn("running headless", bridge.stderr())
                finally:
                    bridge.stop()

    def test_a_second_launch_beside_a_headless_bridge_says_where_it_serves(self):
        bridge = Bridge({"DISPLAY": None, "QT_QPA_PLATFORM": None})
        try:
            second = bridge.launch()
            out, err = second.communicate(timeout=60)
            self.assertEqual(second.returncode, 1, out + err)
            self.assertIn(f"http://127.0.0.1:{bridge.studio}/studio", err)
            for option in ("--version", "--help"):
                answer = subprocess.run([bridge.executable, option], env=bridge.environment(), capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual((answer.returncode, answer.stderr), (0, ""), f"{option} asks no running bridge")
            self.assertIsNotNone(bridge.curl("/api/status"), "the first bridge keeps serving")
            with open(os.path.join(bridge.config, "Ruvoze", "OrvandoRuvozeBridge.conf")) as settings:
                self.assertIn(f"OrvandoRuvozeStudioPort={bridge.studio}", settings.read())
        finally:
            bridge.stop()

    def test_a_bridge_started_in_its_own_place_waits_for_the_one_it_replaces(self):
        bridge = Bridge({"DISPLAY": None, "QT_QPA_PLATFORM": None})
        try:
            # As "Restart & Check" starts it: the running bridge ends only after its successor has started.
            successor = subprocess.Popen([bridge.executable], env={**bridge.environment(),
                                                                   "ORVANDO_RUVOZE_BRIDGE_RELAUNCH": "1"},
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                         preexec_fn=end_with_this_test)
            try:
                self.assertIn("waiting for the bridge this one replaces to end", successor.stderr.readline())
                successor.stderr.close()
                end_process(bridge.process)
                self.assertTrue(wait_for(lambda: successor.poll() is not None or bridge.curl("/api/status")),
                                "the successor serves once the first has ended")
                self.assertIsNone(successor.poll())
            finally:
                end_process(successor)
        finally:
            bridge.stop()

    def test_the_instance_folder_is_private_to_the_user(self):
        bridge = Bridge({"DISPLAY": None, "QT_QPA_PLATFORM": None})
        try:
            folder = os.path.join(bridge.environment()["XDG_RUNTIME_DIR"], "orvando-ruvoze-bridge")
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            sockets = [name for name in os.listdir(folder) if name.endswith(".socket")]
            self.assertEqual(len(sockets), 1, os.listdir(folder))
            self.assertEqual(os.stat(os.path.join(folder, sockets[0])).st_mode & 0o077, 0)
        finally:
            bridge.stop()


class OnWayland(unittest.TestCase):
    """weston with two outputs, each an X window of its own on a virtual X server (weston's headless backend has
    no seat, and Qt's Wayland client needs one)."""

    OUTPUT = (900, 600)

    @classmethod
    def setUpClass(cls):
        cls.server, cls.x_display = start_xvfb(2 * cls.OUTPUT[0], cls.OUTPUT[1], monitors=(),
                                               preexec_fn=end_with_this_test)
        cls.runtime = tempfile.TemporaryDirectory(prefix="bridge-weston-")
        environment = {**os.environ, "DISPLAY": cls.x_display, "XDG_RUNTIME_DIR": cls.runtime.name}
        cls.compositor = subprocess.Popen(["weston", "--backend=x11-backend.so", "--output-count=2",
                                           f"--width={cls.OUTPUT[0]}", f"--height={cls.OUTPUT[1]}", "--use-pixman",
                                           "--socket=bridge-test", "--idle-time=0"], env=environment,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          preexec_fn=end_with_this_test)
        outputs = wait_for(lambda: cls.output_windows(environment))
        if not outputs or not os.path.exists(os.path.join(cls.runtime.name, "bridge-test")):
            cls.tearDownClass()
            raise RuntimeError("weston did not start")
        # Both outputs open at the same place; side by side, one screenshot shows both.
        for index, window in enumerate(outputs):
            subprocess.run(["xdotool", "windowmove", "--sync", str(window), str(index * cls.OUTPUT[0]), "0"], env=environment,
                           capture_output=True)
        cls.display = ControlWindowX11.Display(cls.x_display)
        cls.tree = tempfile.TemporaryDirectory(prefix="bridge-shell-tree-")
        # weston fades its outputs in from black, through colours a screenshot would take for the control window's.
        width, height = cls.OUTPUT
        if not wait_for(lambda: all(sum(cls.display.grab(index * width + width // 2, height // 2, 1, 1).pixel(0, 0))
                                    > 200 for index in range(2))):
            cls.tearDownClass()
            raise RuntimeError("weston did not show its desktop")

    @staticmethod
    def output_windows(environment):
        """weston's output windows in the order of their outputs (their names are not in WM_NAME, which xdotool
        searches)."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=environment, capture_output=True,
                              text=True).stdout
        found = {}
        for line in tree.splitlines():
            for index in range(2):
                if f'"Weston Compositor - screen{index}"' in line:
                    found[index] = int(line.split()[0], 16)
        return [found[index] for index in range(2)] if len(found) == 2 else None

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "display"):
            cls.display.close()
            cls.tree.cleanup()
        for process in (cls.compositor, cls.server):
            end_process(process)
        cls.runtime.cleanup()

    def start_bridge(self, environment=None, settings=None, studio_page=None):
        executable = tree_with_output_page(tempfile.mkdtemp(dir=self.tree.name), studio_page)
        return Bridge({"DISPLAY": None, "WAYLAND_DISPLAY": "bridge-test", "XDG_RUNTIME_DIR": self.runtime.name,
                       "QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "client", **(environment or {})},
                      executable=executable, settings=settings)

    def screenshot(self):
        return self.display.grab(0, 0, 2 * self.OUTPUT[0], self.OUTPUT[1])

    def output_of_control_window(self, expected=None):
        """The output that shows the control window once it is wholly on one (that one, when expected is given),
        else None."""
        width, height = self.OUTPUT

        def shown_on_one():
            shown = [shows_control_window(self.display.grab(output * width, 0, width, height)) for output in range(2)]
            found = shown.index(True) if shown.count(True) == 1 else None
            return (found,) if found is not None and expected in (None, found) else None

        return (wait_for(shown_on_one) or (None,))[0]

    def output_beside(self, control_output):
        """A screenshot with the page fullscreen on the output the control window is not on, and the control window
        on the other; None otherwise."""
        width, height = self.OUTPUT
        image = self.screenshot()

        def covered(output):
            # The top edge too: a fullscreen window covers weston's panel, a plain one stays below it.
            middle = output * width + width // 2
            return close_to(image.pixel(middle, height // 2), PAGE) and close_to(image.pixel(middle, 4), PAGE)

        shown = shows_control_window(self.display.grab(control_output * width, 0, width, height))
        return image if covered(1 - control_output) and not covered(control_output) and shown else None

    def control_window_columns(self):
        """The leftmost and rightmost column of the control window's background over both outputs, and the title
        bar's row."""
        image = self.screenshot()
        columns = [x for x in range(0, image.width, 4)
                   if any(close_to(image.pixel(x, y), CONTROL_BACKGROUND, 3) for y in range(100, 400, 20))]
        left, right = min(columns), max(columns)
        middle = (left + right) // 2
        # The title bar: the first light row below weston's dark panel.
        title = next(y for y in range(0, 200) if all(sum(image.pixel(middle + dx, y)) > 600 for dx in (-20, 0, 20)))
        return left, right, title + 8

    def drag_control_window_to_the_other_output(self, bridge, output):
        """Drags the window by its title bar as an operator would, stroke by stroke, since weston follows a drag
        only within the output where it began: to the edge, then on from the part that reached the other output.
        The title bar's buttons are at its right end, so no stroke begins there."""
        width, _ = self.OUTPUT
        environment = {**os.environ, "DISPLAY": self.x_display}

        def xdotool(*arguments):
            subprocess.run(["xdotool", *map(str, arguments)], env=environment, capture_output=True, timeout=20)

        def stroke(start, end, title):
            seen = bridge.stderr().count("wl_pointer@")
            xdotool("mousemove", "--sync", start, title)
            # The window decides on a press by where it last heard the pointer was.
            wait_for(lambda: bridge.stderr().count("wl_pointer@") > seen)
            moves = bridge.stderr().count(".move(wl_seat@")
            xdotool("mousedown", "1")
            wait_for(lambda: bridge.stderr().count(".move(wl_seat@") > moves)
            for step in range(1, 17):
                xdotool("mousemove", "--sync", start + (end - start) * step // 16, title)
            xdotool("mouseup", "1")

        edge = width  # between the two outputs
        for _ in range(10):
            left, right, title = self.control_window_columns()
            if (right < edge) if output == 1 else (left >= edge):
                return
            if output == 1 and left < edge - 30:  # on from the part on the left output
                start = min(edge - 20, right - 100)
                stroke(start, max(10, start - (right - edge + 20)), title)
            elif output == 1:  # to the edge
                stroke(max(left + 60, edge + 40), edge + 4, title)
            elif right > edge + 130:  # on from the part on the right output
                start = max(edge + 20, left + 20)
                stroke(start, min(2 * width - 10, start + (edge - left + 20)), title)
            else:  # to the edge
                stroke(min(right - 100, edge - 30), edge - 4, title)

    def test_the_output_is_fullscreen_on_the_other_output(self):
        bridge = self.start_bridge()
        try:
            # The compositor chooses the control window's output; the bridge learns it once the window is shown.
            control_output = self.output_of_control_window()
            self.assertIsNotNone(control_output, "the control window is shown on one output")
            self.assertEqual(bridge.request_output(), "Fullscreen output requested")
            image = wait_for(lambda: self.output_beside(control_output))
            os.makedirs(SHOTS, exist_ok=True)
            (image or self.screenshot()).save_png(os.path.join(SHOTS, "Shell-wayland-output.png"))
            self.assertTrue(image, "the page covers the output without the control window, fullscreen")
            self.assertIn('set_app_id("studio.ruvoze.OrvandoRuvozeBridge")', bridge.stderr(),
                          "the app id names the launcher entry")
            self.assertNotIn("WindowDoesNotAcceptFocus", bridge.stderr(), "the output never asks for the focus")

            # weston maps the output active; it offers no activation protocol, so the control window's request to
            # come forward is refused, and the bridge says so rather than nothing.
            self.assertEqual(bridge.curl("/api/show-window", "-X", "POST", "-H",
                                         f"Origin: http://127.0.0.1:{bridge.studio}"), "Bridge window requested")
            self.assertTrue(wait_for(lambda: "did not bring the control window forward" in bridge.stderr()))
        finally:
            bridge.stop()

    def test_the_output_opens_beside_a_control_window_moved_to_the_other_output(self):
        # weston says that the moved window entered the new output but never that it left the first, so the window's
        # own screen still names the first.
        bridge = self.start_bridge()
        try:
            first = self.output_of_control_window()
            self.assertIsNotNone(first, "the control window is shown on one output")
            self.drag_control_window_to_the_other_output(bridge, first)
            moved = self.output_of_control_window(expected=1 - first)
            self.assertEqual(moved, 1 - first, "the drag took the control window wholly to the other output")
            self.assertEqual(bridge.request_output(), "Fullscreen output requested")
            image = wait_for(lambda: self.output_beside(moved))
            os.makedirs(SHOTS, exist_ok=True)
            (image or self.screenshot()).save_png(os.path.join(SHOTS, "Shell-wayland-output-after-move.png"))
            self.assertTrue(image, "the page covers the output the control window left, and leaves the window seen")
        finally:
            bridge.stop()

    @unittest.skipUnless(shutil.which("chromium"), "Debian's Chromium is not installed")
    def test_the_studio_opens_in_chromium_drawing_on_wayland(self):
        # Chromium left to itself takes X11, which this session does not have ("Missing X server"). As root it runs
        # only without its sandbox, which a stand-in on the PATH adds.
        programs = tempfile.mkdtemp(dir=self.tree.name)
        with open(os.path.join(programs, "chromium"), "w") as stand_in:
            stand_in.write(f"#!/bin/sh\nexec {shutil.which('chromium')} "
                           f"{'--no-sandbox ' if os.geteuid() == 0 else ''}\"$@\"\n")
        os.chmod(os.path.join(programs, "chromium"), 0o755)
        bridge = self.start_bridge({"PATH": programs + os.pathsep + os.environ["PATH"]},
                                   settings={"OrvandoRuvozeSuppressVectorworksViewerWarning": "true"},
                                   studio_page=COLOURED_PAGE % STUDIO_PAGE_COLOUR)
        data = bridge.environment()["XDG_DATA_HOME"]
        try:
            self.assertIsNotNone(self.output_of_control_window(), "the control window is shown")
            image = self.screenshot()
            accent = [(x, y) for x in range(0, image.width, 3) for y in range(0, 300, 3)
                      if close_to(image.pixel(x, y), ACCENT, 30)]
            self.assertTrue(accent, "the Open Offline Studio button is shown")
            button = (sum(x for x, _ in accent) // len(accent), sum(y for _, y in accent) // len(accent))
            environment = {**os.environ, "DISPLAY": self.x_display}
            subprocess.run(["xdotool", "mousemove", "--sync", *map(str, button)], env=environment, timeout=20)
            subprocess.run(["xdotool", "click", "1"], env=environment, timeout=20)

            def studio_shown():
                image = self.screenshot()
                return image if any(close_to(image.pixel(x, y), STUDIO_PAGE_COLOUR, 8)
                                    for x in range(0, image.width, 20) for y in range(0, image.height, 20)) else None

            image = wait_for(studio_shown, 30)
            os.makedirs(SHOTS, exist_ok=True)
            (image or self.screenshot()).save_png(os.path.join(SHOTS, "Shell-wayland-studio.png"))
            log = os.path.join(data, "Orvando Derera Studio", "BrowserProfile", "browser-output.log")
            with open(log, errors="replace") as output:
                said = output.read()
            self.assertTrue(image, f"Chromium draws the Studio on the Wayland display: {said[-2000:]}")
            self.assertNotIn("Missing X server", said)
        finally:
            subprocess.run(["pkill", "-f", f"--user-data-dir={data}"], capture_output=True)
            bridge.stop()


@contextlib.contextmanager
def desktop():
    """The paths given made absolute, and the desktop for the length of the run."""
    global EXECUTABLE, ENTRY, SHOTS
    EXECUTABLE, ENTRY, SHOTS = (os.path.abspath(argument) for argument in (EXECUTABLE, ENTRY, SHOTS))
    server, manager = start_desktop()
    try:
        yield
    finally:
        for process in (manager, server):
            end_process(process)


if __name__ == "__main__":
    run_tests("EXECUTABLE", "ENTRY", "SHOTS", around=desktop)
