import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvandoRuvozeBridge

// The Viewer reminder: shown while the controller asks for it, closed only by its buttons or the controller. While
// shown it keeps the keyboard: Tab walks its own controls only, and no key reaches the window behind it.
Popup {
    id: sheet

    required property BridgeController controller
    // The window's status line is under the sheet: once one of the sheet's actions ran, its outcome shows here.
    property bool showsOutcome: false

    objectName: "vectorworksViewerRequirement"
    visible: controller.vectorworksViewerWarningVisible
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    width: 510
    padding: 24
    x: Math.round((parent.width - width) / 2)
    y: 0
    font.pixelSize: 13
    // A popup takes its colours from the window, not from the view it sits in.
    palette: sheet.parent.palette

    background: Rectangle {
        color: Theme.sheetBackground
        radius: 10
        border.width: 1
        border.color: Theme.sheetOutline
    }
    Overlay.modal: Rectangle {
        color: Theme.sheetScrim
    }

    onAboutToShow: showsOutcome = false

    contentItem: ColumnLayout {
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            spacing: 14

            WarningTriangleSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 30
                Layout.preferredHeight: 27
                color: Theme.orange
                backdrop: Theme.sheetBackground
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 7

                Text {
                    Layout.fillWidth: true
                    text: "Vectorworks Viewer is needed for VWX imports"
                    font.pixelSize: 19
                    font.weight: Font.DemiBold
                    color: Theme.primaryText
                    wrapMode: Text.WordWrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "Orvando Derera Studio can still run normally, but direct .vwx imports require the free Vectorworks File Viewer. MVR imports do not require Viewer."
                    font.pixelSize: 13
                    color: Theme.secondaryText
                    wrapMode: Text.WordWrap
                }
            }
        }

        CheckBox {
            objectName: "suppressReminder"
            text: "Don\u2019t show this reminder again"
            checked: sheet.controller.suppressVectorworksViewerWarning
            onToggled: sheet.controller.suppressVectorworksViewerWarning = checked
            Keys.onReturnPressed: event => toggleFromKeyboard(event)
            Keys.onEnterPressed: event => toggleFromKeyboard(event)

            function toggleFromKeyboard(event: KeyEvent) {
                if (event.isAutoRepeat)
                    return;
                toggle();
                toggled();
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            BorderedButton {
                text: "Dismiss"
                onClicked: sheet.controller.vectorworksViewerWarningVisible = false
            }
            Item {
                Layout.fillWidth: true
            }
            ProminentButton {
                text: "Download Viewer"
                onClicked: {
                    sheet.controller.downloadVectorworksViewer();
                    sheet.showsOutcome = true;
                }
            }
            BorderedButton {
                // A single ampersand would mark a mnemonic and vanish from the label.
                text: "Restart && Check"
                Accessible.name: "Restart & Check"
                onClicked: {
                    sheet.controller.restartAfterVectorworksViewerDownload();
                    sheet.showsOutcome = true;
                }
            }
        }

        Text {
            Layout.fillWidth: true
            visible: sheet.showsOutcome
            text: sheet.controller.statusText
            font.pixelSize: 12
            color: Theme.secondaryText
            wrapMode: Text.WordWrap
        }
    }
}
