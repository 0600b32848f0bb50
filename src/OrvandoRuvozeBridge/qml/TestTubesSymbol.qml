import QtQuick

// Two test tubes side by side, one partly filled: the built-in test picture.
Item {
    id: symbol

    property color color: "white"

    implicitWidth: 16
    implicitHeight: 18

    Repeater {
        model: 2

        Item {
            required property int index

            x: index * symbol.width * 0.55
            width: symbol.width * 0.45
            height: symbol.height

            Rectangle {
                // the rim
                width: parent.width
                height: 1.5
                color: symbol.color
            }
            Rectangle {
                x: parent.width * 0.12
                y: 1
                width: parent.width * 0.76
                height: parent.height - 1
                radius: width / 2
                color: "transparent"
                border.width: 1.5
                border.color: symbol.color
            }
            Rectangle {
                // the liquid
                x: parent.width * 0.12 + 2.5
                width: parent.width * 0.76 - 5
                y: parent.height * (index === 0 ? 0.45 : 0.62)
                height: parent.height - y - 2.5
                radius: width / 2
                color: symbol.color
            }
        }
    }
}
