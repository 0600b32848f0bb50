"""A stand-in for the Viewer's `vs` module: a small drawing of handles, with calls that can be made to fail."""

import types


class Handle:
    """Any object the Viewer hands out: a drawing object, a layer, a record, a path or a symbol definition."""

    _count = 0

    def __init__(self, **attributes):
        Handle._count += 1
        self.number = Handle._count
        self.next = None
        self.__dict__.update(attributes)

    def __repr__(self):
        return "<Handle %d>" % self.number


def link(handles):
    """Chains handles with NextObj and returns the first one."""
    for current, following in zip(handles, handles[1:]):
        current.next = following
    return handles[0] if handles else None


class Viewer:
    def __init__(self):
        self.objects = []
        self.definitions = {}
        self.active_layer = None
        self.origin = (0.0, 0.0)
        self.failing = set()
        self.calls = {}
        self.walk_error = None

    # Building the drawing.

    def layer(self, name, elevation=0):
        return Handle(kind="layer", name=name, elevation=elevation)

    def record(self, name, fields):
        return Handle(kind="record", name=name, fields=list(fields))

    def path(self, vertices, closed=True, plain_points=False):
        return Handle(kind="path", vertices=list(vertices), closed=closed, plain_points=plain_points)

    def make(self, type, name="", cls="", layer=None, parent=None, records=(), symbol=None, insertion=None,
             children=(), vertices=(), path=None, bbox=((0, 1), (1, 0)), center=(0.5, 0.5, 0.0),
             info=(1.0, 1.0, 0.0), orientation=(0, 0, 0, False)):
        handle = Handle(kind="object", type=type, name=name, cls=cls, layer=layer, parent=parent,
                        records=list(records), symbol=symbol, insertion=insertion, vertices=list(vertices),
                        path=path, bbox=bbox, center=center, info=info, orientation=orientation)
        handle.first_child = link(list(children))
        for child in children:
            child.parent = handle
        return handle

    def add(self, *handles):
        self.objects.extend(handles)
        return handles[0] if len(handles) == 1 else handles

    def define_symbol(self, name, children):
        self.definitions[name] = Handle(kind="definition", name=name, first_child=link(list(children)))

    # The module.

    def module(self):
        module = types.ModuleType("vs")
        for name in dir(self):
            if name[:1].isupper():
                setattr(module, name, self._guarded(name, getattr(self, name)))
        return module

    def _guarded(self, name, function):
        def call(*arguments):
            self.calls[name] = self.calls.get(name, 0) + 1
            if name in self.failing:
                raise RuntimeError(name + " failed")
            return function(*arguments)

        return call

    def _object(self, handle):
        if not isinstance(handle, Handle):
            raise TypeError("not a handle")
        return handle

    def ForEachObject(self, callback, criterion):
        if criterion != "ALL":
            raise ValueError(criterion)
        for handle in self.objects:
            callback(handle)

    def GetTypeN(self, handle):
        return self._object(handle).type

    def GetParent(self, handle):
        return self._object(handle).parent

    def GetLayer(self, handle):
        return self._object(handle).layer

    def NextObj(self, handle):
        return self._object(handle).next

    def FIn3D(self, handle):
        return self._object(handle).first_child

    def FInSymDef(self, handle):
        return self._object(handle).first_child

    def GetObject(self, name):
        return self.definitions.get(name)

    def GetName(self, handle):
        return self._object(handle).name

    def GetClass(self, handle):
        return self._object(handle).cls

    def GetLName(self, handle):
        return self._object(handle).name

    def GetSymName(self, handle):
        return self._object(handle).symbol

    def GetLayerElevation(self, handle):
        return self._object(handle).elevation

    def GetBBox(self, handle):
        return self._object(handle).bbox

    def Get3DCntr(self, handle):
        return self._object(handle).center

    def Get3DInfo(self, handle):
        return self._object(handle).info

    def Get3DOrientation(self, handle):
        return self._object(handle).orientation

    def GetSymLoc3D(self, handle):
        return self._object(handle).insertion

    def GetOrigin(self):
        return self.origin

    def GetPolyPt(self, handle, index):
        handle = self._object(handle)
        point = handle.vertices[index - 1]
        return point[0] if handle.kind == "path" else point

    def ActLayer(self):
        return self.active_layer

    def NumRecords(self, handle):
        return len(self._object(handle).records)

    def GetRecord(self, handle, index):
        return self._object(handle).records[index - 1]

    def NumFields(self, record):
        return len(self._object(record).fields)

    def GetFldName(self, record, index):
        return self._object(record).fields[index - 1][0]

    def GetRField(self, handle, record_name, field_name):
        for record in self._object(handle).records:
            if record.name == record_name:
                for name, value in record.fields:
                    if name == field_name:
                        return value
        raise KeyError(field_name)

    def GetCustomObjectPath(self, handle):
        return self._object(handle).path

    def GetVertNum(self, handle):
        return len(self._object(handle).vertices)

    def GetPolylineVertex(self, handle, index):
        path = self._object(handle)
        if path.plain_points:
            raise RuntimeError("no polyline vertex")
        point, kind = path.vertices[index - 1]
        return (point, kind, 0.0)

    def IsPolyClosed(self, handle):
        return self._object(handle).closed
