/*
 * Marks a widget's native X11 windows so the window manager shows them on all desktops and leaves
 * them out of the taskbar and pager. The entry point attaches an event filter to the widget, and
 * the filter writes the properties each time the widget gets a new native window. Requests go over
 * Qt's own xcb connection.
 */
#include "X11WindowHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace bridge {

namespace {

// EWMH: "all desktops".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template<typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, char const* name)
{
    // The 0 has the server create a missing atom, so XCB_ATOM_NONE comes back only when the
    // request fails.
    auto const cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    ReplyPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    auto const cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    ReplyPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A property that is not set has format 0 and gives an empty list.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    auto const* values = static_cast<xcb_atom_t const*>(xcb_get_property_value(reply.get()));
    // The values lie inside the reply, so they are copied out before it is freed.
    return { values, values + reply->value_len };
}

void mark(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_DESKTOP"),
        XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    auto const stateProperty = atom(connection, "_NET_WM_STATE");
    // The property is replaced as a whole below, so the states already there are read first and
    // kept. Marking the same window twice adds nothing.
    auto states = atomList(connection, window, stateProperty);
    for (auto const* name : { "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" }) {
        auto const state = atom(connection, name);
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, stateProperty, XCB_ATOM_ATOM, 32,
        static_cast<std::uint32_t>(states.size()), states.data());
    // xcb buffers requests; without the flush the window could be mapped before the server has the
    // properties.
    xcb_flush(connection);
}

// Owned by the widget through QObject's parent, so it lives as long as the windows it marks.
class NativeWindowMarker : public QObject {
public:
    NativeWindowMarker(QWidget& widget, xcb_connection_t* connection)
        : QObject(&widget)
        , m_connection(connection)
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WinIdChange) {
            // internalWinId() does not create a window as winId() would, and it is 0 when the
            // native window has just gone.
            if (auto const id = static_cast<QWidget*>(watched)->internalWinId())
                mark(m_connection, static_cast<xcb_window_t>(id));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace

void keepOnEveryWorkspaceAndOffTheTaskbar(QWidget& widget)
{
    // The interface is null on platforms other than X11, and then no filter is installed.
    auto const* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (auto* connection = x11 ? x11->connection() : nullptr)
        new NativeWindowMarker(widget, connection);
}

} // namespace bridge
