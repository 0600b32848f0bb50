import QtQuick
import QtQuick.Controls

TextField {
    implicitWidth: 92
    placeholderText: "Port"
    font.family: Theme.monospace
    font.pixelSize: 12
    inputMethodHints: Qt.ImhDigitsOnly
    selectByMouse: true
}
