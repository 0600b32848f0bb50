import QtQuick
import QtQuick.Shapes

// A filled triangle with rounded corners and an exclamation mark cut out of it.
Shape {
    id: symbol

    required property color color
    required property color backdrop

    implicitWidth: 30
    implicitHeight: 27
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeWidth: 3
        strokeColor: symbol.color
        fillColor: symbol.color
        joinStyle: ShapePath.RoundJoin
        PathSvg {
            path: "M 15 2 L 28.5 25.5 L 1.5 25.5 Z"
        }
    }
    ShapePath {
        strokeWidth: -1
        fillColor: symbol.backdrop
        PathSvg {
            path: "M 13.5 9 L 16.5 9 L 16 18 L 14 18 Z M 13.1 21.4 A 1.9 1.9 0 1 0 16.9 21.4 A 1.9 1.9 0 1 0 13.1 21.4 Z"
        }
    }
}
