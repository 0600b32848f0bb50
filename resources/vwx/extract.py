import json
import traceback

import vs

OUTPUT_PATH = "__OUTPUT_PATH__"

KEEP_FIELDS = {
    "Device Type", "Height", "Depth", "Width", "StageHeight", "Stageheight", "DeckShape", "DeckSize",
    "Model Name", "Symbol Name", "TrussSystem", "TrussLine", "TrussSystemLineIdent", "Name", "Type",
    "Projection", "Screen Width", "Screen Height", "Display Type", "FixtureID", "Channel",
}
FIELD_HINTS = ("screen", "display", "video", "fixture", "truss", "stage")
WHOLE_RECORDS = ("soft goods", "stage steps")

KEPT_TYPES = (2, 3, 5, 11, 15, 24, 86)
PART_TYPES = (3, 5, 24)
POLYGON = 5
GROUP = 11
SYMBOL = 15
PLUGIN = 86

MAX_RECORDS = 16
MAX_FIELDS = 120
MAX_VALUE_LENGTH = 512
MAX_VERTICES = 1000
MAX_PARTS = 256
MAX_SYMBOL_CHILDREN = 512

objects = []
symbol_cache = {}
payload = {"ok": False, "objects": []}


def safe(call, fallback=None):
    # Every Viewer call may fail; one bad object must not end the walk.
    try:
        return call()
    except Exception:
        return fallback


def clean(value):
    if isinstance(value, (list, tuple)):
        return [clean(item) for item in value]
    if value is None or isinstance(value, (str, int, float, bool)):
        return value
    return str(value)


def geometry(h):
    return {
        "bounds": clean(safe(lambda: vs.GetBBox(h))),
        "center3d": clean(safe(lambda: vs.Get3DCntr(h))),
        "info3d": clean(safe(lambda: vs.Get3DInfo(h))),
        "orientation3d": clean(safe(lambda: vs.Get3DOrientation(h))),
    }


def is_point(value):
    return isinstance(value, list) and len(value) >= 2


def polygon_vertices(h):
    vertices = []
    count = safe(lambda: vs.GetVertNum(h), 0) or 0
    for index in range(1, min(count, MAX_VERTICES) + 1):
        point = clean(safe(lambda: vs.GetPolyPt(h, index)))
        if is_point(point):
            vertices.append(point)
    return vertices


def chain(first, limit):
    # Next-object chains in damaged drawings can loop back on themselves.
    seen = set()
    child = first
    while child and len(seen) < limit:
        key = str(child)
        if key in seen:
            return
        seen.add(key)
        yield child
        child = safe(lambda: vs.NextObj(child))


def container_parts(group):
    parts = []
    seen = set()
    child = safe(lambda: vs.FIn3D(group))
    while child and len(parts) < MAX_PARTS:
        key = str(child)
        if key in seen:
            break
        seen.add(key)
        kind = safe(lambda: vs.GetTypeN(child), -1)
        if kind in PART_TYPES:
            part = {"type": kind}
            part.update(geometry(child))
            part["vertices"] = polygon_vertices(child) if kind == POLYGON else []
            parts.append(part)
        child = safe(lambda: vs.NextObj(child))
    return parts


def symbol_columns(name):
    if name in symbol_cache:
        return symbol_cache[name]
    columns = []
    definition = safe(lambda: vs.GetObject(name))
    first = safe(lambda: vs.FInSymDef(definition))
    for child in chain(first, MAX_SYMBOL_CHILDREN):
        if safe(lambda: vs.GetTypeN(child), -1) == SYMBOL:
            columns.append({
                "name": safe(lambda: vs.GetSymName(child)) or "",
                "position": clean(safe(lambda: vs.GetSymLoc3D(child))),
            })
    symbol_cache[name] = columns
    return columns


def field_is_kept(record_name, field_name):
    if record_name.lower() in WHOLE_RECORDS or field_name in KEEP_FIELDS:
        return True
    lowered = field_name.lower()
    return any(hint in lowered for hint in FIELD_HINTS)


def record_list(h):
    records = []
    count = safe(lambda: vs.NumRecords(h), 0) or 0
    for index in range(1, min(count, MAX_RECORDS) + 1):
        record = safe(lambda: vs.GetRecord(h, index))
        record_name = safe(lambda: vs.GetName(record)) or ""
        field_count = safe(lambda: vs.NumFields(record)) or 0
        fields = {}
        for field_index in range(1, min(field_count, MAX_FIELDS) + 1):
            field_name = safe(lambda: vs.GetFldName(record, field_index)) or ""
            if not field_name:
                continue
            value = safe(lambda: vs.GetRField(h, record_name, field_name)) or ""
            if not value or len(value) > MAX_VALUE_LENGTH:
                continue
            if field_is_kept(record_name, field_name):
                fields[field_name] = value
        if record_name or fields:
            records.append({"name": record_name, "fields": fields})
    return records


def drape_path_for(h):
    # The object's own outline: its bounding box would include a drape's pleats and poles.
    path = safe(lambda: vs.GetCustomObjectPath(h))
    if not path:
        return None
    points = []
    count = safe(lambda: vs.GetVertNum(path), 0) or 0
    for index in range(1, min(count, MAX_VERTICES) + 1):
        vertex = safe(lambda: vs.GetPolylineVertex(path, index))
        if isinstance(vertex, (list, tuple)) and len(vertex) >= 2:
            point, kind = clean(vertex[0]), clean(vertex[1])
        else:
            point, kind = clean(safe(lambda: vs.GetPolyPt(path, index))), 0
        if is_point(point):
            points.append({"point": point, "kind": kind})
    return {
        "points": points,
        "closed": safe(lambda: vs.IsPolyClosed(path), False),
        "insertion": clean(safe(lambda: vs.GetSymLoc3D(h))),
    }


def has_record(records, name):
    return any(record["name"].lower() == name for record in records)


def collect(h):
    kind = safe(lambda: vs.GetTypeN(h), -1)
    if kind not in KEPT_TYPES:
        return
    parent = safe(lambda: vs.GetParent(h))
    layer = safe(lambda: vs.GetLayer(h))
    records = record_list(h) if kind == PLUGIN else []
    symbol_name = (safe(lambda: vs.GetSymName(h)) or "") if kind == SYMBOL else ""
    entry = {
        "handle": str(h),
        "parent": str(parent),
        "parentType": safe(lambda: vs.GetTypeN(parent), -1),
        "type": kind,
        "name": safe(lambda: vs.GetName(h)) or "",
        "class": safe(lambda: vs.GetClass(h)) or "",
        "layer": safe(lambda: vs.GetLName(layer)) or "",
        "layerElevation": clean(safe(lambda: vs.GetLayerElevation(layer)) or 0),
        "symbolName": symbol_name,
        "insertion3d": clean(safe(lambda: vs.GetSymLoc3D(h))) if kind == SYMBOL else None,
        "symbolColumns": symbol_columns(symbol_name) if kind == SYMBOL else [],
    }
    entry.update(geometry(h))
    entry["containerParts"] = container_parts(h) if kind == GROUP else []
    entry["records"] = records
    entry["drapePath"] = drape_path_for(h) if has_record(records, "soft goods") else None
    entry["stagePath"] = drape_path_for(h) if has_record(records, "stage plug") else None
    objects.append(entry)


try:
    vs.ForEachObject(collect, "ALL")
    payload = {
        "ok": True,
        "provider": "Vectorworks Viewer",
        "providerVersion": "2026",
        "activeLayer": safe(lambda: vs.GetLName(vs.ActLayer())) or "",
        "userOrigin": clean(safe(lambda: vs.GetOrigin(), [0, 0])),
        "objects": objects,
    }
except Exception:
    payload = {"ok": False, "error": traceback.format_exc(), "objects": objects}

# Serialised before the file is opened, so a failure cannot leave half a document behind.
document = json.dumps(payload, separators=(",", ":"), ensure_ascii=True)
with open(OUTPUT_PATH, "w", encoding="utf-8") as output:
    output.write(document)
