#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QScreen;
class QWindow;

namespace bridge {

/// How long the compositor has to say where a probe is shown before the control window's own screen stands.
inline constexpr std::chrono::milliseconds kControlScreenProbeLimit { 1000 };

class ProbeWindow;

/// Asks a Wayland compositor afresh which output shows the control window. Qt names a Wayland window's screen after
/// the first output the compositor said the window entered and has not said it left, and a compositor may leave
/// that unsaid after the window was dragged to another output (weston 10 does). A transparent one-pixel popup that
/// ignores input, shown over the window's middle, enters only the output that middle is on now.
class ControlScreenProbe : public QObject {
public:
    ControlScreenProbe();
    ~ControlScreenProbe() override;

    /// Calls `found` once on the main thread with the output the window's middle is on, or with nullptr when the
    /// compositor did not say so within `kControlScreenProbeLimit`. Requests made while a probe is out share it.
    void locate(QWindow& controlWindow, std::function<void(QScreen*)> found);

private:
    void finish(QScreen* screen);

    std::unique_ptr<ProbeWindow> m_probe;
    QTimer m_limit;
    std::vector<std::function<void(QScreen*)>> m_waiting;
    /// Counts the popups shown, so that a late word from one already gone settles no other.
    unsigned m_probes = 0;
};

} // namespace bridge
