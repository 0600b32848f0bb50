import QtQuick
import QtQuick.Layouts

// One video source: its kind as a tile, its names, its picture size when known, and whether it is live.
Rectangle {
    id: row

    required property string sourceID
    required property string name
    required property string appName
    required property int sourceWidth
    required property int sourceHeight
    required property bool connected
    required property string kind

    readonly property bool isSyphon: kind === "syphon"

    objectName: "sourceRow-" + sourceID
    implicitHeight: content.implicitHeight + 22
    radius: 9
    color: Theme.sourceRowFill
    border.width: 1
    border.color: Theme.sourceRowOutline

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 11
        spacing: 12

        Rectangle {
            objectName: "sourceTile"
            Layout.preferredWidth: 46
            Layout.preferredHeight: 36
            radius: 7
            color: row.isSyphon ? Theme.syphonTile : Theme.testTile

            RectangleOnRectangleSymbol {
                anchors.centerIn: parent
                visible: row.isSyphon
                color: Theme.tileSymbol
                backdrop: Theme.syphonTile
            }
            TestTubesSymbol {
                anchors.centerIn: parent
                visible: !row.isSyphon
                color: Theme.tileSymbol
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: row.name
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.primaryText
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: row.appName
                font.pixelSize: 12
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
        }

        Text {
            visible: row.sourceWidth >= 1
            text: row.sourceWidth + " \u00d7 " + row.sourceHeight
            font.family: Theme.monospace
            font.pixelSize: 11
            color: Theme.secondaryText
        }

        Row {
            spacing: 6

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: row.connected ? Theme.green : Theme.grey
            }
            Text {
                text: row.connected ? "LIVE" : "WAITING"
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 0.6
                color: row.connected ? Theme.green : Theme.secondaryText
            }
        }
    }
}
