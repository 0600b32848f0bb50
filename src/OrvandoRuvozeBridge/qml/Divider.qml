import QtQuick
import QtQuick.Layouts

// A one-point line across the layout it sits in.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.divider
}
