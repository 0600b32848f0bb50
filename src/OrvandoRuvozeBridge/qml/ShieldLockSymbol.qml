import QtQuick
import QtQuick.Shapes

// A filled shield with a padlock cut out of it: the engine runs locally.
Shape {
    id: symbol

    required property color color
    required property color backdrop

    implicitWidth: 14
    implicitHeight: 16
    // Multisampling gives the curved edges the smoothness of text beside them.
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeWidth: -1
        fillColor: symbol.color
        PathSvg {
            path: "M 7 0 L 14 2.5 L 14 8 C 14 12.5 10 14.7 7 16 C 4 14.7 0 12.5 0 8 L 0 2.5 Z"
        }
    }
    ShapePath {
        strokeWidth: -1
        fillColor: symbol.backdrop
        PathSvg {
            path: "M 4.2 7.4 L 9.8 7.4 L 9.8 12.2 L 4.2 12.2 Z"
        }
    }
    ShapePath {
        strokeWidth: 1.4
        strokeColor: symbol.backdrop
        fillColor: "transparent"
        capStyle: ShapePath.FlatCap
        PathSvg {
            path: "M 5.2 7.6 L 5.2 6.1 A 1.8 1.8 0 0 1 8.8 6.1 L 8.8 7.6"
        }
    }
}
