"""Plays the Viewer for the driver's tests: runs the extraction script at argv[2] on the drawing named by argv[1]."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_vs  # noqa: E402


def stage(viewer):
    layer = viewer.layer("B\u00fchne", elevation=120)
    viewer.active_layer = layer
    viewer.define_symbol("Tower", [viewer.make(15, symbol="Column", insertion=(0, 0, 0))])
    drape = viewer.make(86, name="Drape", layer=layer, records=[viewer.record("Soft Goods", [("Colour", "black")])],
                        path=viewer.path([((0, 0), 0), ((600, 0), 0)], closed=False), insertion=(0, 300, 0))
    group = viewer.make(11, layer=layer, children=[viewer.make(3), viewer.make(5, vertices=[(0, 0), (1, 1)])])
    viewer.add(drape, group, viewer.make(15, symbol="Tower", insertion=(1, 2, 3)), viewer.make(4))


def broken(viewer):
    viewer.add(viewer.make(3, name="kept"))
    viewer.add(viewer.make(86, records=[viewer.record("Data", [("Name", 7)])]))


def main():
    scenario, script_path = sys.argv[1], sys.argv[2]
    if scenario == "sleep":
        time.sleep(60)
    if scenario == "fail":
        sys.stderr.buffer.write(b"  execution error: the drawing could not be opened \xff (-1708)\n\n")
        sys.exit(1)
    viewer = fake_vs.Viewer()
    {"stage": stage, "broken": broken, "empty": lambda viewer: None}[scenario](viewer)
    with open(script_path, encoding="utf-8") as source:
        text = source.read()
    sys.modules["vs"] = viewer.module()
    exec(compile(text, script_path, "exec"), {"__name__": "__main__"})


main()
