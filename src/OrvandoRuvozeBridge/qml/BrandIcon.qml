import QtQuick

// The product's icon; while it cannot be loaded, the initials on the brand colour stand in.
Item {
    property url source

    implicitWidth: 80
    implicitHeight: 80

    Image {
        id: picture
        anchors.fill: parent
        source: parent.source
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        sourceSize: Qt.size(160, 160)
    }
    Rectangle {
        objectName: "brandIconFallback"
        anchors.fill: parent
        visible: picture.status !== Image.Ready
        radius: 10
        color: Theme.brandFallback

        Text {
            anchors.centerIn: parent
            text: "OP"
            font.pixelSize: 13
            font.weight: Font.Black
            color: Qt.rgba(0, 0, 0, 0.82)
        }
    }
}
