import QtQuick

// Two frames, one in front of the other: a shared video output.
Item {
    property color color: "white"
    property color backdrop: "black"

    implicitWidth: 20
    implicitHeight: 16

    Rectangle {
        x: 0
        y: 0
        width: parent.width * 0.7
        height: parent.height * 0.68
        radius: 2
        color: "transparent"
        border.width: 1.5
        border.color: parent.color
    }
    Rectangle {
        x: parent.width * 0.3
        y: parent.height * 0.32
        width: parent.width * 0.7
        height: parent.height * 0.68
        radius: 2
        color: parent.backdrop
        border.width: 1.5
        border.color: parent.color
    }
}
