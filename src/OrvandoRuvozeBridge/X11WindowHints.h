#pragma once

class QWidget;
class QWindow;

namespace bridge {

/// Asks an EWMH window manager to keep the top-level widget on every workspace and out of the taskbar and pager:
/// all desktops in _NET_WM_DESKTOP; sticky, skip-taskbar and skip-pager in _NET_WM_STATE (Qt keeps states it finds
/// there). The window manager reads both when it maps the window, and Qt may create the native window again while
/// showing it (a web view needs another kind of surface), so every native window the widget gets is marked. Call
/// before the first show; nothing happens off X11.
void keepOnEveryWorkspaceAndOffTheTaskbar(QWidget& widget);

/// Brings the window to the user. On X11 it is first moved to the workspace in use (_NET_WM_DESKTOP), then
/// activated as a pager would ask (_NET_ACTIVE_WINDOW, source 2): a window manager refuses an application's own
/// request for a window on another workspace. Elsewhere, or with no window manager that takes the request, the
/// window is raised and activation requested the Qt way.
void activateOnCurrentWorkspace(QWindow& window);

} // namespace bridge
