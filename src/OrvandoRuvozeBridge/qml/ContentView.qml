import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvandoRuvozeBridge

// The control window: everything shown is a controller property, every action a controller operation.
Rectangle {
    id: view

    required property BridgeController controller
    required property url brandIconSource
    required property url logoSource

    color: Theme.background
    implicitWidth: 760
    implicitHeight: 580

    palette.window: Theme.background
    palette.windowText: Theme.primaryText
    palette.base: "#1a201e"
    palette.alternateBase: "#202624"
    palette.text: Theme.primaryText
    palette.button: "#2b3230"
    palette.buttonText: Theme.primaryText
    palette.brightText: "white"
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.placeholderText: Qt.rgba(1, 1, 1, 0.35)
    palette.toolTipBase: "#2b3230"
    palette.toolTipText: Theme.primaryText
    palette.light: "#3a423f"
    palette.midlight: "#323936"
    palette.mid: "#262c2a"
    palette.dark: "#151a18"
    palette.shadow: "#000000"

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
                ColumnLayout {
                    spacing: 4

                    Text {
                        text: "Orvando Derera Studio"
                        font.pixelSize: 21
                        font.weight: Font.DemiBold
                        color: Theme.primaryText
                    }
                    RowLayout {
                        spacing: 7

                        Rectangle {
                            objectName: "statusDot"
                            Layout.preferredWidth: 7
                            Layout.preferredHeight: 7
                            radius: 3.5
                            color: view.controller.running ? Theme.green : Theme.red
                        }
                        Text {
                            text: view.controller.statusText
                            font.pixelSize: 12
                            color: Theme.secondaryText
                            elide: Text.ElideRight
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
                color: Qt.rgba(1, 1, 1, 0.035)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.075)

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
                                model: view.controller.networkInterfaces.map(entry => entry.name + " \u2014 " + entry.address)
                                currentIndex: view.controller.networkInterfaces.findIndex(entry => entry.id === view.controller.selectedInterfaceID)
                                onActivated: index => view.controller.selectNetworkInterface(view.controller.networkInterfaces[index].id)
                            }
                        }
                        SettingLabel {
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
                        whiteOpacity: 0.06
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
                        Item {
                            Layout.fillWidth: true
                        }
                        Button {
                            Layout.alignment: Qt.AlignBottom
                            text: "Apply ports"
                            font.pixelSize: 13
                            onClicked: view.controller.applyNetworkPorts()
                        }
                    }
                }
            }
        }

        Divider {}

        // sourceList
        ColumnLayout {
            id: sourceList

            // What the header and the footer leave; in the shortest window the margins give way before the heading.
            readonly property real spare: view.height - (header.height + 36) - footerPanel.height - 2
            readonly property real verticalMargin: Math.max(4, Math.min(20, (spare - sourceHeading.height - spacing) / 2))

            objectName: "sourceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            clip: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: verticalMargin
            Layout.bottomMargin: verticalMargin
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
                id: sources

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: view.controller.sourceModel
                ScrollBar.vertical: ScrollBar {
                    policy: sources.contentHeight > sources.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                delegate: SourceRow {
                    width: ListView.view.width - (sources.contentHeight > sources.height ? 12 : 0)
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
            color: Qt.rgba(0, 0, 0, 0.14)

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
                    Button {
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
                    whiteOpacity: 0.07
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
