#include "ControlScreenProbe.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <utility>

namespace bridge {

/// The popup. A compositor says which outputs a surface entered before it says that the surface's first frame is
/// done; by the third frame done that word has been read and handled, so the screen Qt names is the reported one.
class ProbeWindow : public QRasterWindow {
public:
    ProbeWindow(QWindow& controlWindow, std::function<void(QScreen*)> settled)
        : m_settled(std::move(settled))
    {
        setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        setFormat(format);
        setTransientParent(&controlWindow);
        setGeometry(QRect(controlWindow.geometry().center(), QSize(1, 1)));
        // Once shown, an output entered that is not the screen Qt guessed settles it at once. (Before that the guess
        // itself changes: Qt places Wayland windows in coordinates of its own, which say nothing of the outputs.)
        connect(this, &QWindow::screenChanged, this, [this](QScreen* screen) {
            if (m_shown)
                m_settled(screen);
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    }

    bool event(QEvent* event) override
    {
        auto const handled = QRasterWindow::event(event);
        if (event->type() == QEvent::Expose && isExposed() && !std::exchange(m_shown, true))
            update();
        if (event->type() == QEvent::UpdateRequest && m_shown) {
            // Each repaint commits a frame, and the next update request waits for the compositor's frame done.
            if (++m_framesDone >= kFramesBeforeSettled)
                m_settled(screen());
            else
                update();
        }
        return handled;
    }

private:
    static constexpr int kFramesBeforeSettled = 3;

    std::function<void(QScreen*)> m_settled;
    bool m_shown = false;
    int m_framesDone = 0;
};

ControlScreenProbe::ControlScreenProbe()
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(kControlScreenProbeLimit);
    connect(&m_limit, &QTimer::timeout, this, [this] { finish(nullptr); });
}

ControlScreenProbe::~ControlScreenProbe() = default;

void ControlScreenProbe::locate(QWindow& controlWindow, std::function<void(QScreen*)> found)
{
    m_waiting.push_back(std::move(found));
    if (m_probe)
        return;
    // Settled from inside the popup's own event handling, so it goes once that has returned.
    m_probe = std::make_unique<ProbeWindow>(controlWindow, [this, probe = ++m_probes](QScreen* screen) {
        QMetaObject::invokeMethod(
            this,
            [this, probe, screen = QPointer<QScreen>(screen)] {
                if (probe == m_probes)
                    finish(screen);
            },
            Qt::QueuedConnection);
    });
    m_probe->show();
    m_limit.start();
}

void ControlScreenProbe::finish(QScreen* screen)
{
    if (!m_probe)
        return;
    m_limit.stop();
    m_probe.reset();
    for (auto& found : std::exchange(m_waiting, {}))
        found(screen);
}

} // namespace bridge
