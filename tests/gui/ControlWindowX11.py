"""What the window tests need from the X server beyond xdotool: the screen's pixels, where a window's own area
really is, whether a window manager runs, and a polite close.

The close sends WM_DELETE_WINDOW, exactly as a window manager does when the user clicks a window's close button.
xdotool's getwindowgeometry counts a reparenting window manager's frame into the position, so the window's area
is read here from the server itself.
"""
import ctypes
import struct
import zlib

_x11 = ctypes.CDLL("libX11.so.6")


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XSizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
        ("max_width", ctypes.c_int), ("max_height", ctypes.c_int), ("width_inc", ctypes.c_int),
        ("height_inc", ctypes.c_int), ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
        ("base_width", ctypes.c_int), ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int),
    ]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XSizeHints),
                                   ctypes.POINTER(ctypes.c_long)]

_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]

# A window that is gone by the time it is asked about must not end the test process (Xlib's default handler exits).
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]

_ALL_PLANES = 0xFFFFFFFF
_ANY_PROPERTY_TYPE = 0
_Z_PIXMAP = 2
_CLIENT_MESSAGE = 33
_P_MIN_SIZE = 1 << 4


class Display:
    def __init__(self, name):
        self._display = _x11.XOpenDisplay(name.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {name}")

    def close(self):
        _x11.XCloseDisplay(self._display)

    def grab(self, x, y, width, height):
        """The pixels of a part of the screen as an Image."""
        root = _x11.XDefaultRootWindow(self._display)
        image = _x11.XGetImage(self._display, root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        info = image.contents
        if info.bits_per_pixel != 32:
            raise RuntimeError(f"unexpected {info.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        stride = info.bytes_per_line
        _x11.XFree(info.data)
        _x11.XFree(image)
        rows = [raw[row * stride: row * stride + width * 4] for row in range(height)]
        return Image(width, height, rows)

    def close_window(self, window):
        """Asks the window to close, as a window manager does when the user clicks its close button."""
        protocols = _x11.XInternAtom(self._display, b"WM_PROTOCOLS", 0)
        delete = _x11.XInternAtom(self._display, b"WM_DELETE_WINDOW", 0)
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        event.xclient.data[1] = 0
        _x11.XSendEvent(self._display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(self._display)

    def geometry(self, window):
        """x, y (from the screen's top-left corner), width and height of the window's own area, without any frame;
        None when the window is gone."""
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _x11.XGetGeometry(self._display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
            return None
        child = ctypes.c_ulong()
        if not _x11.XTranslateCoordinates(self._display, window, root.value, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                          ctypes.byref(child)):
            return None
        return x.value, y.value, width.value, height.value

    def _window_property(self, window, name):
        atom = _x11.XInternAtom(self._display, name, 0)
        kind, size_format = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        _x11.XGetWindowProperty(self._display, window, atom, 0, 2, 0, _ANY_PROPERTY_TYPE, ctypes.byref(kind),
                                ctypes.byref(size_format), ctypes.byref(count), ctypes.byref(after),
                                ctypes.byref(data))
        if not data.value:
            return None
        # Format-32 properties come back as C longs, whatever their size.
        values = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
        found = [values[index] for index in range(count.value)]
        _x11.XFree(data)
        return found

    def icon_size(self, window):
        """Width and height of the first picture in the window's _NET_WM_ICON, or None without one."""
        values = self._window_property(window, b"_NET_WM_ICON")
        return (values[0], values[1]) if values and len(values) >= 2 else None

    def minimum_size(self, window):
        hints = _XSizeHints()
        supplied = ctypes.c_long()
        if not _x11.XGetWMNormalHints(self._display, window, ctypes.byref(hints), ctypes.byref(supplied)):
            return None
        if not hints.flags & _P_MIN_SIZE:
            return None
        return hints.min_width, hints.min_height


class Image:
    """Screen pixels, 32-bit BGRX rows, top row first."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self._rows = rows

    def pixel(self, x, y):
        offset = x * 4
        blue, green, red = self._rows[y][offset: offset + 3]
        return red, green, blue

    def save_png(self, path):
        scanlines = bytearray()
        for row in self._rows:
            scanlines.append(0)
            for offset in range(0, len(row), 4):
                scanlines += bytes((row[offset + 2], row[offset + 1], row[offset]))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(scanlines), 6)))
            out.write(chunk(b"IEND", b""))
