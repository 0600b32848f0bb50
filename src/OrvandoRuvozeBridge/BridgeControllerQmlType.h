#pragma once

#include "BridgeController.h"

#include <QtQml/qqml.h>

namespace bridge {

// Makes the controller a named type in the view, so the view can declare what it requires.
struct BridgeControllerQmlType {
    Q_GADGET
    QML_FOREIGN(bridge::BridgeController)
    QML_NAMED_ELEMENT(BridgeController)
    QML_UNCREATABLE("The application creates the one controller.")
};

struct SourceListModelQmlType {
    Q_GADGET
    QML_FOREIGN(bridge::SourceListModel)
    QML_NAMED_ELEMENT(SourceListModel)
    QML_UNCREATABLE("The controller keeps the one source list.")
};

struct InterfaceListModelQmlType {
    Q_GADGET
    QML_FOREIGN(bridge::InterfaceListModel)
    QML_NAMED_ELEMENT(InterfaceListModel)
    QML_UNCREATABLE("The controller keeps the one interface list.")
};

} // namespace bridge
