import QtQuick
import QtQuick.Layouts

// The maker's mark at the foot of the window; empty when the picture is missing.
Item {
    id: bar

    property url source

    Layout.fillWidth: true
    implicitHeight: 29

    Image {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 120
        height: 23
        source: bar.source
        visible: status === Image.Ready
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        smooth: true
        mipmap: true
        Accessible.role: Accessible.Graphic
        Accessible.name: "Kelvara"
    }
}
