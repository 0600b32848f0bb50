"""Runs the drawing extraction script against the fake `vs` module and checks the document it writes."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "support"))

import fake_vs  # noqa: E402
from bridge_test import run_tests  # noqa: E402

SCRIPT = os.environ.get("BRIDGE_EXTRACT_SCRIPT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "resources", "vwx", "extract.py")

ENTRY_KEYS = ["handle", "parent", "parentType", "type", "name", "class", "layer", "layerElevation", "symbolName",
              "insertion3d", "symbolColumns", "bounds", "center3d", "info3d", "orientation3d", "containerParts",
              "records", "drapePath", "stagePath"]


def escaped(path):
    return path.replace("\\", "\\\\").replace('"', '\\"')


def run(viewer, folder_name="out"):
    """Runs the script as the Viewer would and returns the raw bytes and the parsed document."""
    with open(SCRIPT, encoding="utf-8") as source:
        template = source.read()
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, folder_name)
        os.mkdir(folder)
        output = os.path.join(folder, "drawing.json")
        text = template.replace("__OUTPUT_PATH__", escaped(output))
        sys.modules["vs"] = viewer.module()
        try:
            exec(compile(text, "extract.py", "exec"), {"__name__": "__main__"})
        finally:
            del sys.modules["vs"]
        with open(output, "rb") as result:
            raw = result.read()
    return raw, json.loads(raw)


def plugin(viewer, *records, **attributes):
    return viewer.make(86, records=[viewer.record(name, fields) for name, fields in records], **attributes)


class DocumentTest(unittest.TestCase):
    def test_empty_drawing_is_ok_with_no_objects_byte_for_byte(self):
        viewer = fake_vs.Viewer()
        viewer.active_layer = viewer.layer("Stage")
        viewer.origin = (1.5, -2)
        raw, _ = run(viewer)
        self.assertEqual(
            raw, b'{"ok":true,"provider":"Vectorworks Viewer","providerVersion":"2026","activeLayer":"Stage",'
                 b'"userOrigin":[1.5,-2],"objects":[]}')

    def test_failing_document_calls_fall_back(self):
        viewer = fake_vs.Viewer()
        viewer.failing = {"GetOrigin", "ActLayer"}
        _, document = run(viewer)
        self.assertEqual(document["activeLayer"], "")
        self.assertEqual(document["userOrigin"], [0, 0])

    def test_only_the_kept_kinds_are_listed_in_visiting_order(self):
        viewer = fake_vs.Viewer()
        for kind in (1, 2, 3, 4, 5, 9, 11, 15, 24, 68, 86):
            viewer.add(viewer.make(kind))
        _, document = run(viewer)
        self.assertEqual([entry["type"] for entry in document["objects"]], [2, 3, 5, 11, 15, 24, 86])
        for entry in document["objects"]:
            self.assertEqual(list(entry), ENTRY_KEYS)

    def test_object_entry(self):
        viewer = fake_vs.Viewer()
        layer = viewer.layer("Truss", elevation=250.5)
        group = viewer.make(11)
        rectangle = viewer.make(3, name="Riser", cls="Stage-Deck", layer=layer, parent=group, bbox=((0, 2), (4, 0)),
                                center=(2, 1, 0.25), info=(4, 2, 0.5), orientation=(0.0, 0.0, 90.0, False))
        viewer.add(rectangle)
        _, document = run(viewer)
        entry = document["objects"][0]
        self.assertEqual(entry, {
            "handle": repr(rectangle), "parent": repr(group), "parentType": 11, "type": 3, "name": "Riser",
            "class": "Stage-Deck", "layer": "Truss", "layerElevation": 250.5, "symbolName": "", "insertion3d": None,
            "symbolColumns": [], "bounds": [[0, 2], [4, 0]], "center3d": [2, 1, 0.25], "info3d": [4, 2, 0.5],
            "orientation3d": [0.0, 0.0, 90.0, False], "containerParts": [], "records": [], "drapePath": None,
            "stagePath": None})

    def test_failing_calls_give_their_fallbacks_and_the_object_stays(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(3, name="Riser", parent=viewer.make(11), layer=viewer.layer("A", 3)))
        viewer.failing = {"GetParent", "GetName", "GetClass", "GetLayer", "GetBBox", "Get3DInfo"}
        _, document = run(viewer)
        entry = document["objects"][0]
        self.assertEqual(entry["parent"], "None")
        self.assertEqual(entry["parentType"], -1)
        self.assertEqual((entry["name"], entry["class"], entry["layer"], entry["layerElevation"]), ("", "", "", 0))
        self.assertIsNone(entry["bounds"])
        self.assertIsNone(entry["info3d"])
        self.assertEqual(entry["center3d"], [0.5, 0.5, 0.0])

    def test_a_failing_type_lookup_skips_the_object(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(3))
        viewer.failing = {"GetTypeN"}
        _, document = run(viewer)
        self.assertEqual(document["objects"], [])

    def test_handles_and_other_values_become_text(self):
        viewer = fake_vs.Viewer()
        marker = fake_vs.Handle()
        viewer.add(viewer.make(2, center=(1, marker, [2, (3, 4)])))
        _, document = run(viewer)
        self.assertEqual(document["objects"][0]["center3d"], [1, repr(marker), [2, [3, 4]]])

    def test_separators_escapes_and_floats(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(2, name='B\u00fchne "1" \u2713 \U0001F3AD\n', center=(0.1, 1e-07, 1 / 3)))
        raw, document = run(viewer)
        self.assertTrue(raw.isascii())
        self.assertNotIn(b"\n", raw)
        self.assertEqual(raw, json.dumps(document, separators=(",", ":")).encode("ascii"))
        self.assertIn(b'"name":"B\\u00fchne \\"1\\" \\u2713 \\ud83c\\udfad\\n"', raw)
        self.assertIn(b'"center3d":[0.1,1e-07,0.3333333333333333]', raw)
        self.assertEqual(document["objects"][0]["center3d"][2], 1 / 3)

    def test_error_escaping_the_walk_gives_the_traceback_and_the_objects_so_far(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(3, name="first"))
        viewer.add(plugin(viewer, ("Data", [("Name", 42)])))
        viewer.add(viewer.make(3, name="never reached"))
        raw, document = run(viewer)
        self.assertEqual(list(document), ["ok", "error", "objects"])
        self.assertIs(document["ok"], False)
        self.assertTrue(document["error"].startswith("Traceback (most recent call last):"))
        self.assertIn("TypeError", document["error"])
        self.assertEqual([entry["name"] for entry in document["objects"]], ["first"])
        self.assertTrue(raw.isascii())

    def test_output_path_with_quote_and_backslash(self):
        viewer = fake_vs.Viewer()
        _, document = run(viewer, folder_name='a "quoted\\" \\n folder\\')
        self.assertIs(document["ok"], True)


class RecordTest(unittest.TestCase):
    def records(self, *records, type=86):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(type, records=[viewer.record(name, fields) for name, fields in records]))
        _, document = run(viewer)
        return document["objects"][0]["records"]

    def test_field_filter_of_an_ordinary_record(self):
        fields = [("Trim Height", "300"), ("Stage Deck Height", "40"), ("Name", "Deck A"), ("name", "lower"),
                  ("Width", "200"), ("LED Screen Pitch", "2.6"), ("Display Kind", "x"), ("Video In", "SDI"),
                  ("FixtureMode", "16ch"), ("TRUSS Length", "3m"), ("Colour", "black"), ("Channel", "12")]
        self.assertEqual(self.records(("Deck", fields)), [{"name": "Deck", "fields": {
            "Stage Deck Height": "40", "Name": "Deck A", "Width": "200", "LED Screen Pitch": "2.6",
            "Display Kind": "x", "Video In": "SDI", "FixtureMode": "16ch", "TRUSS Length": "3m", "Channel": "12"}}])

    def test_whole_records_keep_every_non_empty_field_within_the_length_limit(self):
        fields = [("Trim Height", "300"), ("Colour", "black"), ("Empty", ""), ("Long", "x" * 513),
                  ("Longest", "y" * 512), ("", "nameless")]
        for name in ("Soft Goods", "SOFT GOODS", "stage steps"):
            with self.subTest(name=name):
                self.assertEqual(self.records((name, fields)), [{"name": name, "fields": {
                    "Trim Height": "300", "Colour": "black", "Longest": "y" * 512}}])

    def test_length_limit_and_empty_values_apply_to_kept_fields_too(self):
        self.assertEqual(self.records(("Deck", [("Name", "n" * 513), ("Width", ""), ("Height", "2")])),
                         [{"name": "Deck", "fields": {"Height": "2"}}])

    def test_records_without_name_and_kept_fields_are_left_out(self):
        self.assertEqual(self.records(("", [("Colour", "black")]), ("", [("Type", "Deck")]), ("Plain", [])),
                         [{"name": "", "fields": {"Type": "Deck"}}, {"name": "Plain", "fields": {}}])

    def test_record_and_field_limits(self):
        records = [("R%d" % index, [("Field%d" % field, "v") for field in range(1, 131)]) for index in range(1, 21)]
        records[0] = ("Soft Goods", records[0][1])
        listed = self.records(*records)
        self.assertEqual([record["name"] for record in listed], ["Soft Goods"] + ["R%d" % i for i in range(2, 17)])
        self.assertEqual(list(listed[0]["fields"]), ["Field%d" % field for field in range(1, 121)])

    def test_only_plugin_objects_have_records(self):
        self.assertEqual(self.records(("Deck", [("Name", "A")]), type=3), [])

    def test_failing_record_calls(self):
        viewer = fake_vs.Viewer()
        viewer.add(plugin(viewer, ("Deck", [("Name", "A")])))
        viewer.failing = {"GetRField"}
        _, document = run(viewer)
        self.assertEqual(document["objects"][0]["records"], [{"name": "Deck", "fields": {}}])
        viewer.failing = {"NumRecords"}
        _, document = run(viewer)
        self.assertEqual(document["objects"][0]["records"], [])


class PathTest(unittest.TestCase):
    def test_soft_goods_get_a_drape_path_from_their_own_outline(self):
        viewer = fake_vs.Viewer()
        path = viewer.path([((0, 0), 0), ((100.5, 0), 1), ((200, 50, 7), 3)], closed=False)
        viewer.add(plugin(viewer, ("Soft Goods", [("Colour", "black")]), path=path, insertion=(10, 20, 30)))
        _, document = run(viewer)
        entry = document["objects"][0]
        self.assertEqual(entry["drapePath"], {"points": [
            {"point": [0, 0], "kind": 0}, {"point": [100.5, 0], "kind": 1}, {"point": [200, 50, 7], "kind": 3}],
            "closed": False, "insertion": [10, 20, 30]})
        self.assertIsNone(entry["stagePath"])

    def test_stage_plug_gets_a_stage_path_from_plain_points(self):
        viewer = fake_vs.Viewer()
        path = viewer.path([((0, 0), 5), ((1,), 5), ((4, 0), 5), ((4, 3), 5)], plain_points=True)
        viewer.add(plugin(viewer, ("Stage Plug", []), path=path))
        viewer.failing = {"IsPolyClosed"}
        _, document = run(viewer)
        entry = document["objects"][0]
        self.assertIsNone(entry["drapePath"])
        self.assertEqual(entry["stagePath"], {"points": [
            {"point": [0, 0], "kind": 0}, {"point": [4, 0], "kind": 0}, {"point": [4, 3], "kind": 0}],
            "closed": False, "insertion": None})

    def test_vertex_limit_and_missing_path(self):
        viewer = fake_vs.Viewer()
        path = viewer.path([((index, 0), 0) for index in range(1200)])
        viewer.add(plugin(viewer, ("soft goods", []), path=path))
        viewer.add(plugin(viewer, ("soft goods", [])))
        _, document = run(viewer)
        self.assertEqual(len(document["objects"][0]["drapePath"]["points"]), 1000)
        self.assertEqual(document["objects"][0]["drapePath"]["points"][-1]["point"], [999, 0])
        self.assertIsNone(document["objects"][1]["drapePath"])


class ContainerTest(unittest.TestCase):
    def test_group_parts_stop_at_256(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(11, children=[viewer.make(3, info=(index, 1, 1)) for index in range(300)]))
        _, document = run(viewer)
        parts = document["objects"][0]["containerParts"]
        self.assertEqual(len(parts), 256)
        self.assertEqual(parts[255]["info3d"], [255, 1, 1])

    def test_parts_keep_rectangles_polygons_and_solids_and_walk_past_the_rest(self):
        viewer = fake_vs.Viewer()
        polygon = viewer.make(5, vertices=[(0, 0), (1,), (2, 0), (2, 2, 1)])
        children = [viewer.make(4), viewer.make(15), polygon, viewer.make(24), viewer.make(3)]
        viewer.add(viewer.make(11, children=children))
        _, document = run(viewer)
        parts = document["objects"][0]["containerParts"]
        self.assertEqual([part["type"] for part in parts], [5, 24, 3])
        self.assertEqual(list(parts[0]), ["type", "bounds", "center3d", "info3d", "orientation3d", "vertices"])
        self.assertEqual(parts[0]["vertices"], [[0, 0], [2, 0], [2, 2, 1]])
        self.assertEqual(parts[1]["vertices"], [])

    def test_polygon_vertex_limit(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(11, children=[viewer.make(5, vertices=[(i, i) for i in range(1001)])]))
        _, document = run(viewer)
        self.assertEqual(len(document["objects"][0]["containerParts"][0]["vertices"]), 1000)

    def test_a_looping_chain_stops_at_the_first_repeated_handle(self):
        viewer = fake_vs.Viewer()
        children = [viewer.make(3), viewer.make(3), viewer.make(3)]
        group = viewer.make(11, children=children)
        children[2].next = children[0]
        viewer.add(group)
        _, document = run(viewer)
        self.assertEqual(len(document["objects"][0]["containerParts"]), 3)

    def test_only_groups_have_parts(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(24, children=[viewer.make(3)]))
        _, document = run(viewer)
        self.assertEqual(document["objects"][0]["containerParts"], [])


class SymbolTest(unittest.TestCase):
    def test_two_instances_share_one_walk_of_the_definition(self):
        viewer = fake_vs.Viewer()
        viewer.define_symbol("Tower", [viewer.make(15, symbol="Column", insertion=(0, 0, 0)), viewer.make(3),
                                       viewer.make(15, insertion=(5, 0, 0))])
        viewer.add(viewer.make(15, symbol="Tower", insertion=(1, 2, 3)), viewer.make(15, symbol="Tower"))
        _, document = run(viewer)
        first, second = document["objects"]
        columns = [{"name": "Column", "position": [0, 0, 0]}, {"name": "", "position": [5, 0, 0]}]
        self.assertEqual(first["symbolColumns"], columns)
        self.assertEqual(second["symbolColumns"], columns)
        self.assertEqual((first["symbolName"], first["insertion3d"]), ("Tower", [1, 2, 3]))
        self.assertEqual(viewer.calls["FInSymDef"], 1)

    def test_symbol_children_limit_and_loop_guard(self):
        viewer = fake_vs.Viewer()
        viewer.define_symbol("Many", [viewer.make(15) for _ in range(600)])
        looping = [viewer.make(15), viewer.make(15)]
        viewer.define_symbol("Loop", looping)
        looping[1].next = looping[0]
        viewer.add(viewer.make(15, symbol="Many"), viewer.make(15, symbol="Loop"))
        _, document = run(viewer)
        self.assertEqual(len(document["objects"][0]["symbolColumns"]), 512)
        self.assertEqual(len(document["objects"][1]["symbolColumns"]), 2)

    def test_missing_symbol_name_walks_the_empty_name_once(self):
        viewer = fake_vs.Viewer()
        viewer.add(viewer.make(15), viewer.make(15))
        viewer.failing = {"GetSymName"}
        _, document = run(viewer)
        self.assertEqual([entry["symbolName"] for entry in document["objects"]], ["", ""])
        self.assertEqual(viewer.calls["GetObject"], 1)
        self.assertEqual(document["objects"][0]["symbolColumns"], [])


if __name__ == "__main__":
    run_tests()
