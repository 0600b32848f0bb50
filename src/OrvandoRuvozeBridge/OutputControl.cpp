/*
 * Drives one fullscreen output window and words the outcome of each request; whether m_window is
 * set is the only record that output is on.
 */
#include "OutputControl.h"

#include <utility>

namespace bridge {

OutputControl::OutputControl(std::shared_ptr<Desktop> desktop, OutputWindowFactory makeWindow)
    : m_desktop(std::move(desktop))
    , m_makeWindow(std::move(makeWindow))
{
}

QString OutputControl::open(QUrl const& url)
{
    if (m_desktop->screens().size() < 2)
        return QStringLiteral("Connect an external monitor to enable fullscreen output");
    auto* screen = outputScreen(*m_desktop);
    if (!screen)
        return QStringLiteral("Could not identify the external monitor");
    if (m_window) {
        // A window already open is moved and not given the url; followRestart is what loads an
        // address into it.
        m_window->moveTo(screen);
        return QStringLiteral("Fullscreen output moved to the external monitor");
    }
    m_window = m_makeWindow(screen, url);
    return QStringLiteral("Fullscreen output active on the external monitor");
}

QString OutputControl::close()
{
    if (!m_window)
        return QStringLiteral("Fullscreen output is already off");
    // Destroying the window turns the output off, and a later open makes a new one.
    m_window.reset();
    return QStringLiteral("Fullscreen output off");
}

void OutputControl::followRestart(QUrl const& url, bool served)
{
    if (m_window && served)
        m_window->showURL(url);
}

} // namespace bridge
