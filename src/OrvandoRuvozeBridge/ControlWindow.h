#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>

class QQuickView;

namespace bridge {

class BridgeController;

/// The one control window: the view borrows the controller, its layout gives the window's sizes, the window comes
/// back where the user left it, and closing it ends the application.
class ControlWindow : public QObject {
    Q_OBJECT

public:
    /// `resourceFolder` holds images/ with the application icon and the maker's logo, when they exist.
    ControlWindow(BridgeController& controller, std::optional<std::filesystem::path> const& resourceFolder);
    ~ControlWindow() override;

    /// False when the view could not be built; the bridge keeps serving without a window then.
    [[nodiscard]] bool show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bringForward();
    void placeWindow();
    void rememberPlace() const;

    std::unique_ptr<QQuickView> m_view;
    bool m_shown = false;
    /// A moved or resized window keeps its place soon after, not only when the bridge ends: a process that is
    /// killed, or ended before its last move reached it, still comes back where the window was.
    QTimer m_placeKeeper;
};

} // namespace bridge
