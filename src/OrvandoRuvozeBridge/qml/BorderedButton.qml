import QtQuick
import QtQuick.Controls

// A button the keyboard presses with Return or Enter as it does with Space, and that shows when it has the
// keyboard in a ring of its own, since the style's focus outline is lost on a coloured fill.
Button {
    id: button

    function pressFromKeyboard(event: KeyEvent) {
        // Held down, Space clicks once; so does Return.
        if (!event.isAutoRepeat)
            button.clicked();
    }

    Keys.onReturnPressed: event => pressFromKeyboard(event)
    Keys.onEnterPressed: event => pressFromKeyboard(event)

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
        visible: button.visualFocus
    }
}
