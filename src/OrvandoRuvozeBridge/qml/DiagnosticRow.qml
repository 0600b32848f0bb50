import QtQuick
import QtQuick.Layouts

// One line of the diagnostics grid: a fixed label column, then the value on one line.
RowLayout {
    id: row

    property alias label: labelText.text
    property alias value: valueText.text
    property color valueColor: Theme.secondaryText

    spacing: 14

    Text {
        id: labelText
        Layout.preferredWidth: 94
        font.pixelSize: 9
        font.weight: Font.DemiBold
        font.letterSpacing: 0.7
        color: Theme.secondaryText
    }
    Text {
        id: valueText
        Layout.fillWidth: true
        font.family: Theme.monospace
        font.pixelSize: 11
        color: row.valueColor
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
