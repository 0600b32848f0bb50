#pragma once

#include "ControllerServices.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace bridge {

/// The fullscreen output as the presenter drives it: opened on the screen the user does not work on, moved there
/// again, closed, and loaded again when the services restart. Each request answers with the status line to show.
class OutputControl {
public:
    OutputControl(std::shared_ptr<Desktop> desktop, OutputWindowFactory makeWindow);

    QString open(QUrl const& url);
    QString close();
    /// After every restart that serves: the old server ended the page's streams, and a page left so (or at an old
    /// address) would show a dead picture while the window reports success.
    void followRestart(QUrl const& url, bool served);

    OutputWindow* window() const { return m_window.get(); }

private:
    std::shared_ptr<Desktop> m_desktop;
    OutputWindowFactory m_makeWindow;
    std::unique_ptr<OutputWindow> m_window;
};

} // namespace bridge
