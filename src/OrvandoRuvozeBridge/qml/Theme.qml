pragma Singleton
import QtQuick

// Every colour the window draws, in one place so every piece draws from the same set.
QtObject {
    readonly property color background: Qt.rgba(0.055, 0.07, 0.065, 1)
    readonly property color accent: Qt.rgba(0.92, 0.39, 0.2, 1)
    readonly property color textOnAccent: "white"
    readonly property color primaryText: Qt.rgba(1, 1, 1, 0.92)
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.55)
    readonly property color green: "#30d158"
    readonly property color red: "#ff453a"
    readonly property color orange: "#ff9f0a"
    readonly property color grey: "#8e8e93"

    readonly property color divider: Qt.rgba(1, 1, 1, 0.08)
    readonly property color settingsDivider: Qt.rgba(1, 1, 1, 0.06)
    readonly property color footerDivider: Qt.rgba(1, 1, 1, 0.07)
    readonly property color settingsPanelFill: Qt.rgba(1, 1, 1, 0.035)
    readonly property color settingsPanelOutline: Qt.rgba(1, 1, 1, 0.075)
    readonly property color sourceRowFill: Qt.rgba(1, 1, 1, 0.045)
    readonly property color sourceRowOutline: Qt.rgba(1, 1, 1, 0.07)
    readonly property color footerBackground: Qt.rgba(0, 0, 0, 0.14)

    readonly property color syphonTile: Qt.rgba(0.28, 0.22, 0.42, 1)
    readonly property color testTile: Qt.rgba(0.16, 0.27, 0.23, 1)
    readonly property color tileSymbol: Qt.rgba(1, 1, 1, 0.8)
    readonly property color brandFallback: Qt.rgba(0.94, 0.43, 0.24, 1)
    readonly property color brandInitials: Qt.rgba(0, 0, 0, 0.82)
    readonly property color engineSymbol: Qt.rgba(0.36, 0.8, 0.63, 1)

    readonly property color sheetBackground: "#1d2321"
    readonly property color sheetOutline: Qt.rgba(1, 1, 1, 0.1)
    readonly property color sheetScrim: Qt.rgba(0, 0, 0, 0.4)
    // Light on the dark window and on the accent fill alike.
    readonly property color focusRing: Qt.rgba(1, 1, 1, 0.85)

    // The controls' palette: dark fields and buttons that sit on the window's background.
    readonly property color fieldBase: "#1a201e"
    readonly property color fieldAlternateBase: "#202624"
    readonly property color button: "#2b3230"
    readonly property color brightText: "white"
    readonly property color placeholderText: Qt.rgba(1, 1, 1, 0.35)
    readonly property color light: "#3a423f"
    readonly property color midlight: "#323936"
    readonly property color mid: "#262c2a"
    readonly property color dark: "#151a18"
    readonly property color shadow: "#000000"

    readonly property string monospace: "monospace"
}
