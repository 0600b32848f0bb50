#include "X11WindowHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace bridge {

namespace {

// EWMH: "all desktops".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// EWMH source indication of a request from a pager or other direct user action.
constexpr std::uint32_t kSourcePager = 2;

template<typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, char const* name)
{
    auto const cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    ReplyPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    auto const cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    ReplyPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    auto const* values = static_cast<xcb_atom_t const*>(xcb_get_property_value(reply.get()));
    return { values, values + reply->value_len };
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    auto const cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
    ReplyPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL || reply->value_len < 1)
        return std::nullopt;
    return *static_cast<std::uint32_t const*>(xcb_get_property_value(reply.get()));
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    ReplyPointer<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

bool isSupported(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t hint)
{
    auto const supported = atomList(connection, root, atom(connection, "_NET_SUPPORTED"));
    return std::find(supported.begin(), supported.end(), hint) != supported.end();
}

// A request to the window manager about a managed window, sent to the root as EWMH asks.
void sendToWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
    std::uint32_t first, std::uint32_t second)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<char const*>(&message));
}

void mark(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_DESKTOP"),
        XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    auto const stateProperty = atom(connection, "_NET_WM_STATE");
    auto states = atomList(connection, window, stateProperty);
    for (auto const* name : { "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" }) {
        auto const state = atom(connection, name);
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, stateProperty, XCB_ATOM_ATOM, 32,
        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
}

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
    auto const* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (auto* connection = x11 ? x11->connection() : nullptr)
        new NativeWindowMarker(widget, connection);
}

void activateOnCurrentWorkspace(QWindow& window)
{
    auto const* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    auto* connection = x11 ? x11->connection() : nullptr;
    auto const id = static_cast<xcb_window_t>(window.winId());
    auto const root = connection ? rootOf(connection, id) : xcb_window_t(XCB_WINDOW_NONE);
    auto const activeProperty = connection ? atom(connection, "_NET_ACTIVE_WINDOW") : xcb_atom_t(XCB_ATOM_NONE);
    // Without a window manager that takes the request, Qt sets the input focus itself.
    if (root == XCB_WINDOW_NONE || !isSupported(connection, root, activeProperty)) {
        window.raise();
        window.requestActivate();
        return;
    }
    auto const desktopProperty = atom(connection, "_NET_WM_DESKTOP");
    auto const current = cardinal(connection, root, atom(connection, "_NET_CURRENT_DESKTOP"));
    auto const own = cardinal(connection, id, desktopProperty);
    // Without workspaces there is nothing to move; a window on every workspace is already on this one.
    if (current && own != current && own != kAllDesktops)
        sendToWindowManager(connection, root, id, desktopProperty, *current, kSourcePager);
    // No timestamp: the request came over the instance socket, not from an event of this display.
    sendToWindowManager(connection, root, id, activeProperty, kSourcePager, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

} // namespace bridge
