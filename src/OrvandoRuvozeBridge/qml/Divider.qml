import QtQuick
import QtQuick.Layouts

Rectangle {
    property real whiteOpacity: 0.08

    Layout.fillWidth: true
    implicitHeight: 1
    color: Qt.rgba(1, 1, 1, whiteOpacity)
}
