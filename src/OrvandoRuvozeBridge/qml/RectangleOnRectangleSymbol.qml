import QtQuick

// Two frames, one in front of the other: a shared video output.
Item {
    id: symbol

    required property color color
    required property color backdrop

    implicitWidth: 20
    implicitHeight: 16

    Rectangle {
        x: 0
        y: 0
        width: symbol.width * 0.7
        height: symbol.height * 0.68
        radius: 2
        color: "transparent"
        border.width: 1.5
        border.color: symbol.color
    }
    Rectangle {
        x: symbol.width * 0.3
        y: symbol.height * 0.32
        width: symbol.width * 0.7
        height: symbol.height * 0.68
        radius: 2
        color: symbol.backdrop
        border.width: 1.5
        border.color: symbol.color
    }
}
