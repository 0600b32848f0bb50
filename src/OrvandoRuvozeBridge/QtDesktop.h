#pragma once

#include "ControllerServices.h"

namespace bridge {

/// The controller's desktop on Qt: clipboard, default browser, processes, screens and pointer of this session.
class QtDesktop : public Desktop {
public:
    void setClipboardText(QString const& text) override;
    void openURL(QUrl const& url) override;
    bool startDetached(QString const& program, QStringList const& arguments) override;
    bool relaunchSelf() override;
    void quit() override;
    void bringControlWindowForward() override;

    QString userDataFolder() const override;
    std::optional<QRect> primaryAvailableGeometry() const override;
    QList<QScreen*> screens() const override;
    QScreen* primaryScreen() const override;
    std::optional<QPoint> pointerPosition() const override;
};

} // namespace bridge
