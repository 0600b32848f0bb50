import QtQuick

// A filled button in the accent colour, for the one action a section leads to.
BorderedButton {
    id: button

    palette.buttonText: Theme.textOnAccent

    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 26
        radius: 6
        color: button.down ? Qt.darker(Theme.accent, 1.25) : (button.hovered ? Qt.lighter(Theme.accent, 1.08) : Theme.accent)
        border.width: 1
        border.color: Qt.darker(Theme.accent, 1.3)
    }
}
