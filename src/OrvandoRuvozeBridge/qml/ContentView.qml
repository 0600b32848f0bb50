import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvandoRuvozeBridge

// The control window: everything shown is a controller property, every action a controller operation. The
// window takes its sizes from here: the default shows three whole source rows, the smallest window one.
Rectangle {
    id: view

    required property BridgeController controller
    required property url brandIconSource
    required property url logoSource

    readonly property int minimumWidth: 700
    readonly property int minimumHeight: heightShowingSourceRows(1)

    // Everything but the source list keeps its size; the list is its heading and whole rows inside its margins.
    function heightShowingSourceRows(rows: int): int {
        const rowsHeight = rows * sourceRowGauge.implicitHeight + (rows - 1) * sourceListView.spacing;
        const listHeight = sourceList.Layout.topMargin + sourceHeading.implicitHeight + sourceList.spacing + rowsHeight
            + sourceList.Layout.bottomMargin;
        return Math.ceil(header.implicitHeight + header.Layout.topMargin + header.Layout.bottomMargin
                         + 2 * topDivider.implicitHeight + listHeight + footerPanel.implicitHeight);
    }

    color: Theme.background
    implicitWidth: 760
    implicitHeight: heightShowingSourceRows(3)

    palette.window: Theme.background
    palette.windowText: Theme.primaryText
    palette.base: Theme.fieldBase
    palette.alternateBase: Theme.fieldAlternateBase
    palette.text: Theme.primaryText
    palette.button: Theme.button
    palette.buttonText: Theme.primaryText
    palette.brightText: Theme.brightText
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.textOnAccent
    palette.placeholderText: Theme.placeholderText
    palette.toolTipBase: Theme.button
    palette.toolTipText: Theme.primaryText
    palette.light: Theme.light
    palette.midlight: Theme.midlight
    palette.mid: Theme.mid
    palette.dark: Theme.dark
    palette.shadow: Theme.shadow

    // Measures a source row while the list is empty; never shown.
    SourceRow {
        id: sourceRowGauge

        visible: false
        sourceID: ""
        name: "Source"
        appName: "Application"
        sourceWidth: 0
        sourceHeight: 0
        connected: false
        kind: "test"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // header
        ColumnLayout {
            id: header

            objectName: "header"
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                BrandIcon {
                    objectName: "brandIcon"
                    source: view.brandIconSource
                }
                // Takes no more than its natural width, and gives way before the button does.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    spacing: 4

                    Text {
                        text: "Orvando Derera Studio"
                        font.pixelSize: 21
                        font.weight: Font.DemiBold
                        color: Theme.primaryText
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 7

                        Rectangle {
                            objectName: "statusDot"
                            Layout.preferredWidth: 7
                            Layout.preferredHeight: 7
                            radius: 3.5
                            color: view.controller.running ? Theme.green : Theme.red
                        }
                        Text {
                            objectName: "statusText"
                            Layout.fillWidth: true
                            text: view.controller.statusText
                            font.pixelSize: 12
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            // A narrow window cuts the line; the whole of it is one hover away.
                            ToolTip.text: text
                            ToolTip.visible: truncated && statusHover.hovered
                            ToolTip.delay: 600

                            HoverHandler {
                                id: statusHover
                            }
                        }
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                ProminentButton {
                    text: "Open Offline Studio"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    leftPadding: 18
                    rightPadding: 18
                    topPadding: 9
                    bottomPadding: 9
                    onClicked: view.controller.openViewer()
                }
            }

            // settings panel
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: settings.implicitHeight + 24
                radius: 9
                color: Theme.settingsPanelFill
                border.width: 1
                border.color: Theme.settingsPanelOutline

                ColumnLayout {
                    id: settings

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 11

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16

                        SettingLabel {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignBottom
                            caption: "NETWORK INTERFACE"

                            ComboBox {
                                id: interfaceMenu

                                objectName: "interfaceMenu"
                                Layout.fillWidth: true
                                font.pixelSize: 13
                                Accessible.name: "Network interface"
                                model: view.controller.interfaceModel
                                textRole: "label"
                                valueRole: "interfaceID"
                                currentIndex: view.controller.interfaceModel.selectedIndex
                                // A pick restarts the server: the menu lets go of the keyboard afterwards, and while
                                // closed it only opens (Space) or passes focus on, so no arrow, Home, End or typed
                                // letter can switch the interface in the middle of a show.
                                onActivated: index => {
                                    view.controller.selectNetworkInterface(valueAt(index));
                                    focus = false;
                                }
                                Keys.onPressed: event => {
                                    if (!popup.visible && event.key !== Qt.Key_Space && event.key !== Qt.Key_Tab
                                            && event.key !== Qt.Key_Backtab)
                                        event.accepted = true;
                                }
                            }
                        }
                        // A layout fills by default; its field's fill would otherwise widen the column past 210.
                        SettingLabel {
                            Layout.fillWidth: false
                            Layout.preferredWidth: 210
                            Layout.alignment: Qt.AlignBottom
                            caption: "COUNTDOWN LAYER"

                            TextField {
                                objectName: "countdownLayerField"
                                Layout.fillWidth: true
                                font.pixelSize: 13
                                placeholderText: "Playback"
                                selectByMouse: true
                                text: view.controller.playbackLayerName
                                onTextEdited: view.controller.updatePlaybackLayerName(text)
                                ToolTip.text: "Orvando layer used for the navigation countdown"
                                ToolTip.visible: hovered
                                ToolTip.delay: 600
                            }
                        }
                    }

                    Divider {
                        color: Theme.settingsDivider
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        SettingLabel {
                            Layout.alignment: Qt.AlignBottom
                            caption: "STUDIO HTTP"

                            PortField {
                                objectName: "studioPortField"
                                text: view.controller.studioPortText
                                onTextEdited: view.controller.studioPortText = text
                                onAccepted: view.controller.applyNetworkPorts()
                            }
                        }
                        SettingLabel {
                            Layout.alignment: Qt.AlignBottom
                            caption: "OSC CONTROL"

                            PortField {
                                objectName: "oscControlPortField"
                                text: view.controller.oscControlPortText
                                onTextEdited: view.controller.oscControlPortText = text
                                onAccepted: view.controller.applyNetworkPorts()
                            }
                        }
                        SettingLabel {
                            Layout.alignment: Qt.AlignBottom
                            caption: "OSC FEEDBACK"

                            PortField {
                                objectName: "oscFeedbackPortField"
                                text: view.controller.oscFeedbackPortText
                                onTextEdited: view.controller.oscFeedbackPortText = text
                                onAccepted: view.controller.applyNetworkPorts()
                            }
                        }
                        // Beside the ports: why one could not be bound, and where the Studio is still served.
                        Text {
                            objectName: "serviceProblemText"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                            Layout.alignment: Qt.AlignBottom
                            text: view.controller.serviceProblemText
                            font.pixelSize: 11
                            color: Theme.orange
                            wrapMode: Text.WordWrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                        }
                        BorderedButton {
                            Layout.alignment: Qt.AlignBottom
                            text: "Apply ports"
                            font.pixelSize: 13
                            onClicked: view.controller.applyNetworkPorts()
                        }
                    }
                }
            }
        }

        Divider {
            id: topDivider
        }

        // sourceList
        ColumnLayout {
            id: sourceList

            objectName: "sourceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            clip: true
            Layout.margins: 20
            spacing: 12

            RowLayout {
                id: sourceHeading

                Layout.fillWidth: true

                Text {
                    text: "AVAILABLE SOURCES"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.4
                    color: Theme.secondaryText
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "syphonStatusWord"
                    text: view.controller.syphonAvailable ? "SYPHON READY" : "TEST MODE"
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    font.letterSpacing: 1
                    color: view.controller.syphonAvailable ? Theme.green : Theme.orange
                }
            }

            ListView {
                id: sourceListView

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: view.controller.sourceModel
                ScrollBar.vertical: ScrollBar {
                    policy: sourceListView.contentHeight > sourceListView.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                delegate: SourceRow {
                    // Room for the scroll bar once the rows overflow.
                    width: ListView.view.width - (ListView.view.contentHeight > ListView.view.height ? 12 : 0)
                }
            }
        }

        Divider {}

        // footer
        Rectangle {
            id: footerPanel

            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footer.implicitHeight + 22
            color: Theme.footerBackground

            ColumnLayout {
                id: footer

                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                anchors.topMargin: 14
                anchors.bottomMargin: 8
                spacing: 11

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    ShieldLockSymbol {
                        color: Theme.engineSymbol
                        backdrop: Theme.background
                    }
                    Text {
                        text: "Offline local engine"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.primaryText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    // The fullscreen output's state, in this row so that nothing below moves when it changes.
                    Text {
                        objectName: "outputState"
                        text: view.controller.outputText
                        font.pixelSize: 12
                        color: view.controller.outputOpen ? Theme.green : Theme.secondaryText
                    }
                    BorderedButton {
                        objectName: "closeOutputButton"
                        visible: view.controller.outputOpen
                        text: "Close output"
                        font.pixelSize: 13
                        onClicked: view.controller.closeFullscreenOutput()
                    }
                    BorderedButton {
                        text: "Copy local address"
                        font.pixelSize: 13
                        onClicked: view.controller.copyAddress()
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5

                    DiagnosticRow {
                        label: "LOCAL STUDIO"
                        value: view.controller.address
                    }
                    DiagnosticRow {
                        label: "OSC CONTROL"
                        value: "127.0.0.1:" + view.controller.oscControlPort
                    }
                    DiagnosticRow {
                        objectName: "oscFeedbackRow"
                        label: "OSC FEEDBACK"
                        value: "127.0.0.1:" + view.controller.oscFeedbackPort
                        valueColor: view.controller.oscFeedbackListening ? Theme.green : Theme.orange
                    }
                    DiagnosticRow {
                        label: "ACTIVITY"
                        value: view.controller.feedbackActivityText
                    }
                    DiagnosticRow {
                        label: "CURRENT"
                        value: view.controller.currentColumnText
                    }
                    DiagnosticRow {
                        label: "NEXT"
                        value: view.controller.nextColumnText
                    }
                }

                Divider {
                    color: Theme.footerDivider
                }

                KelvaraFooterBar {
                    source: view.logoSource
                }
            }
        }
    }

    VectorworksViewerRequirement {
        controller: view.controller
    }
}
