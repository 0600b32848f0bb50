import QtQuick
import QtQuick.Layouts

// A caption above the control that the user of this piece places inside it.
ColumnLayout {
    property alias caption: captionText.text

    spacing: 6

    Text {
        id: captionText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.9
        color: Theme.secondaryText
    }
}
