import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import com.brelmont.desktopclient
import Style
import "../tray"

// The governance labels of one server file: sensitivity, retention and legal hold, each a list of labels to
// check or uncheck; Apply sends every change at once, Reset takes them back.
ApplicationWindow {
    id: governanceLabelsDialog

    required property var fileName
    required property var fileId
    required property var account
    property string lastError: ""

    readonly property color primaryTextColor: Style.wizardPrimaryText
    readonly property color hintTextColor: Style.wizardSecondaryText
    readonly property color networkErrorTextColor: Style.wizardErrorText

    function displayError(networkError) {
        lastError = networkError;
    }
    function clearError() {
        lastError = "";
    }

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Apply labels")

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    minimumWidth: mainContent.implicitWidth
    minimumHeight: mainContent.implicitHeight + 40
    width: Math.max(Style.defaultWidthGovernanceLabelsDialog, minimumWidth)
    height: Math.max(Style.defaultHeightGovernanceLabelsDialog, minimumHeight)

    color: Style.wizardWindowBackground
    background: Rectangle {
        color: Style.wizardWindowBackground
    }
    palette {
        window: Style.wizardWindowBackground
        base: Style.wizardFieldBackground
        button: Style.wizardFieldBackground
        mid: Style.wizardDisabledText
        placeholderText: Style.wizardPlaceholderText
        windowText: Style.wizardPrimaryText
        text: Style.wizardPrimaryText
        buttonText: Style.wizardPrimaryText
        disabled.windowText: Style.wizardDisabledText
        disabled.text: Style.wizardDisabledText
        disabled.buttonText: Style.wizardDisabledText
    }

    onClosing: function(close) {
        if (typeof Systray !== "undefined" && Systray) {
            Systray.destroyDialog(governanceLabelsDialog);
        }
        close.accepted = true;
    }

    // The account first: a model asks for its labels once it has all three of account, type and file.
    GovernanceLabelsListModel {
        id: sensitivityLabelsModel
        objectName: "sensitivityLabelsModel"
        account: governanceLabelsDialog.account
        labelBehavior: GovernanceLabelsListModel.UniqueLabel
        labelType: GovernanceNetworkJob.Sensitivity
        entityId: governanceLabelsDialog.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) {
            getAvailableGovernanceLabelsForSensitivity.start(labelType, entityId);
        }
        onDisplayError: function(errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }
    GetAvailableGovernanceLabels {
        id: getAvailableGovernanceLabelsForSensitivity
        account: governanceLabelsDialog.account
        onStarted: governanceLabelsDialog.clearError()
        onFinished: function(reply) {
            sensitivityLabelsModel.setAvailableLabelsJsonData(reply);
        }
        onFinishedWithError: function(errorCode, errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }

    GovernanceLabelsListModel {
        id: retentionLabelsModel
        objectName: "retentionLabelsModel"
        account: governanceLabelsDialog.account
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        labelType: GovernanceNetworkJob.Retention
        entityId: governanceLabelsDialog.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) {
            getAvailableGovernanceLabelsForRetention.start(labelType, entityId);
        }
        onDisplayError: function(errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }
    GetAvailableGovernanceLabels {
        id: getAvailableGovernanceLabelsForRetention
        account: governanceLabelsDialog.account
        onStarted: governanceLabelsDialog.clearError()
        onFinished: function(reply) {
            retentionLabelsModel.setAvailableLabelsJsonData(reply);
        }
        onFinishedWithError: function(errorCode, errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }

    GovernanceLabelsListModel {
        id: legalHoldLabelsModel
        objectName: "legalHoldLabelsModel"
        account: governanceLabelsDialog.account
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        labelType: GovernanceNetworkJob.LegalHold
        entityId: governanceLabelsDialog.fileId
        onRefreshAvailableLabelsData: function(labelType, entityId) {
            getAvailableGovernanceLabelsForLegalHold.start(labelType, entityId);
        }
        onDisplayError: function(errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }
    GetAvailableGovernanceLabels {
        id: getAvailableGovernanceLabelsForLegalHold
        account: governanceLabelsDialog.account
        onStarted: governanceLabelsDialog.clearError()
        onFinished: function(reply) {
            legalHoldLabelsModel.setAvailableLabelsJsonData(reply);
        }
        onFinishedWithError: function(errorCode, errorMessage) {
            governanceLabelsDialog.displayError(errorMessage);
        }
    }

    // One drop-down per kind: its rows are check boxes, and picking one toggles it.
    component LabelsComboBox: ComboBox {
        id: combo
        required property var labelsModel
        Accessible.role: Accessible.ComboBox
        enabled: !labelsModel.isEmpty
        model: labelsModel
        textRole: "name"
        valueRole: "id"
        Layout.fillWidth: true
        // Counts the model's changes, so that the text follows every toggle and reload.
        property int revision: 0
        Connections {
            target: combo.labelsModel
            function onDataChanged() { combo.revision++; }
            function onModelReset() { combo.revision++; }
        }
        displayText: {
            combo.revision;
            let names = [];
            for (let row = 0; row < count; ++row) {
                if (labelsModel.data(labelsModel.index(row, 0), GovernanceLabelsListModel.SelectedRole)) {
                    names.push(labelsModel.data(labelsModel.index(row, 0), GovernanceLabelsListModel.NameRole));
                }
            }
            return names.length > 0 ? names.join(", ") : qsTr("No label");
        }
        delegate: Component {
            CheckDelegate {
                id: labelRow
                required property int index
                required property string name
                required property bool isSelected
                width: combo.width
                text: name
                checked: isSelected
                // The server's names are text, never markup.
                contentItem: EnforcedPlainTextLabel {
                    text: labelRow.name
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    rightPadding: labelRow.indicator ? labelRow.indicator.width + labelRow.spacing : 0
                }
            }
        }
        onActivated: function(index) {
            labelsModel.toggleLabel(index);
        }
    }

    ColumnLayout {
        id: mainContent
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        enabled: !sensitivityLabelsModel.busy && !retentionLabelsModel.busy && !legalHoldLabelsModel.busy

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Assign labels to the file to manage its sensitivity, retention, and legal hold policies.")
            color: governanceLabelsDialog.hintTextColor
            font.pixelSize: Style.headerFontPtSize
            wrapMode: Text.WordWrap
        }
        EnforcedPlainTextLabel {
            objectName: "errorLine"
            Layout.fillWidth: true
            text: governanceLabelsDialog.lastError
            color: governanceLabelsDialog.networkErrorTextColor
            font.pixelSize: Style.headerFontPtSize
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Sensitivity labels")
            color: governanceLabelsDialog.hintTextColor
            font.pixelSize: Style.headerFontPtSize
            verticalAlignment: Text.AlignVCenter
        }
        LabelsComboBox {
            id: selectedNewSensitivityLabel
            objectName: "selectedNewSensitivityLabel"
            Accessible.name: qsTr("Select sensitivity label")
            labelsModel: sensitivityLabelsModel
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Retention labels")
            color: governanceLabelsDialog.hintTextColor
            font.pixelSize: Style.headerFontPtSize
            verticalAlignment: Text.AlignVCenter
        }
        LabelsComboBox {
            id: selectedNewRetentionLabel
            objectName: "selectedNewRetentionLabel"
            Accessible.name: qsTr("Select retention label")
            labelsModel: retentionLabelsModel
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Legal hold labels")
            color: governanceLabelsDialog.hintTextColor
            font.pixelSize: Style.headerFontPtSize
        }
        LabelsComboBox {
            id: selectedNewLegalHoldLabel
            objectName: "selectedNewLegalHoldLabel"
            Accessible.name: qsTr("Select legal hold label")
            labelsModel: legalHoldLabelsModel
        }
        Item {
            Layout.fillHeight: true
        }
        DialogButtonBox {
            id: buttonBox
            objectName: "buttonBox"
            Layout.fillWidth: true
            enabled: !sensitivityLabelsModel.busy && !retentionLabelsModel.busy && !legalHoldLabelsModel.busy
                && (sensitivityLabelsModel.hasPendingChanges || retentionLabelsModel.hasPendingChanges
                    || legalHoldLabelsModel.hasPendingChanges)
            Button {
                objectName: "resetButton"
                text: qsTr("Reset")
                DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
            }
            Button {
                objectName: "applyButton"
                text: qsTr("Apply")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            onReset: {
                sensitivityLabelsModel.reset();
                retentionLabelsModel.reset();
                legalHoldLabelsModel.reset();
            }
            onAccepted: {
                sensitivityLabelsModel.apply();
                retentionLabelsModel.apply();
                legalHoldLabelsModel.apply();
            }
        }
    }
}
