pragma Singleton
import QtQuick

// The window's colours, in one place so every piece draws from the same set.
QtObject {
    readonly property color background: Qt.rgba(0.055, 0.07, 0.065, 1)
    readonly property color accent: Qt.rgba(0.92, 0.39, 0.2, 1)
    readonly property color primaryText: Qt.rgba(1, 1, 1, 0.92)
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.55)
    readonly property color green: "#30d158"
    readonly property color red: "#ff453a"
    readonly property color orange: "#ff9f0a"
    readonly property color grey: "#8e8e93"
    readonly property color syphonTile: Qt.rgba(0.28, 0.22, 0.42, 1)
    readonly property color testTile: Qt.rgba(0.16, 0.27, 0.23, 1)
    readonly property color brandFallback: Qt.rgba(0.94, 0.43, 0.24, 1)
    readonly property color engineSymbol: Qt.rgba(0.36, 0.8, 0.63, 1)
    readonly property color sheetBackground: "#1d2321"
    readonly property string monospace: "monospace"
}
