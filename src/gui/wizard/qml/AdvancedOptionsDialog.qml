import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// The two confirmation settings of a new account; changes reach the controller at once.
WizardDialog {
    id: dialog

    required property var controller

    objectName: "advancedOptionsDialog"
    // As wide as its longest line needs, from 360 up to the window's width.
    width: Math.min(parent ? parent.width - 24 : 360, Math.max(360, implicitContentWidth + leftPadding + rightPadding))
    title: qsTr("Advanced options")

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.wizardSectionSpacing

        CheckBox {
            objectName: "askBeforeLargeFolders"
            Layout.fillWidth: true
            visible: dialog.controller.showLargeFolderConfirmation
            text: qsTr("Ask before syncing folders larger than")
            checked: dialog.controller.askBeforeLargeFolders
            onToggled: dialog.controller.setAskBeforeLargeFolders(checked)
        }
        SpinBox {
            objectName: "largeFolderThreshold"
            visible: dialog.controller.showLargeFolderConfirmation
            from: 0
            to: 1048576
            editable: true
            value: dialog.controller.largeFolderThresholdMb
            enabled: dialog.controller.askBeforeLargeFolders
            Accessible.name: qsTr("Large folder threshold")
            textFromValue: (value, locale) => qsTr("%1 MB").arg(value)
            valueFromText: (text, locale) => parseInt(text) || 0
            onValueModified: dialog.controller.setLargeFolderThresholdMb(value)
        }
        CheckBox {
            objectName: "askBeforeExternalStorage"
            Layout.fillWidth: true
            visible: dialog.controller.showExternalStorageConfirmation
            text: qsTr("Ask before syncing external storage")
            checked: dialog.controller.askBeforeExternalStorage
            onToggled: dialog.controller.setAskBeforeExternalStorage(checked)
        }
        WizardButton {
            objectName: "advancedOptionsDone"
            Layout.alignment: Qt.AlignRight
            primary: true
            text: qsTr("Done")
            onClicked: dialog.close()
        }
    }
}
