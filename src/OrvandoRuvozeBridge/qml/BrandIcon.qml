import QtQuick

// The product's icon; while it cannot be loaded, the initials on the brand colour stand in.
Item {
    id: icon

    property url source

    implicitWidth: 80
    implicitHeight: 80

    Image {
        id: picture
        anchors.fill: parent
        source: icon.source
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        sourceSize.width: 160
        sourceSize.height: 160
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
            color: Theme.brandInitials
        }
    }
}
