import QtQuick

// Two test tubes side by side, each partly filled: the built-in test picture.
Item {
    id: symbol

    required property color color

    component Tube: Item {
        id: tube

        required property color color
        // Where the liquid's surface is, as a share of the tube's height from the top.
        required property real surface

        Rectangle {
            // the rim
            width: tube.width
            height: 1.5
            color: tube.color
        }
        Rectangle {
            x: tube.width * 0.12
            y: 1
            width: tube.width * 0.76
            height: tube.height - 1
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: tube.color
        }
        Rectangle {
            // the liquid
            x: tube.width * 0.12 + 2.5
            width: tube.width * 0.76 - 5
            y: tube.height * tube.surface
            height: tube.height - y - 2.5
            radius: width / 2
            color: tube.color
        }
    }

    implicitWidth: 16
    implicitHeight: 18

    Tube {
        width: symbol.width * 0.45
        height: symbol.height
        color: symbol.color
        surface: 0.45
    }
    Tube {
        x: symbol.width * 0.55
        width: symbol.width * 0.45
        height: symbol.height
        color: symbol.color
        surface: 0.62
    }
}
