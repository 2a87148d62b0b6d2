import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../.."

// The account wizard: one page per step of the controller, the footer buttons of the step and the dialogs the
// controller asks for.
WizardStyledWindow {
    id: window

    required property var controller
    property bool controllerFinished: false
    readonly property int step: controller.currentStep

    function heightForStep() {
        return step === AccountWizardController.SyncOptionsStep ? Style.accountWizardSyncOptionsHeight
                                                                : Style.accountWizardCompactHeight;
    }

    minimizable: true
    title: ""
    width: Style.accountWizardWindowWidth
    minimumWidth: Style.accountWizardWindowWidth
    minimumHeight: Style.accountWizardCompactHeight

    Component.onCompleted: {
        height = heightForStep();
        if (controller.startLoginFlowAutomatically) {
            Qt.callLater(controller.submitServerUrl);
        }
    }
    onClosing: {
        if (!window.controllerFinished) {
            window.controller.cancel();
        }
    }

    Connections {
        target: window.controller
        function onCurrentStepChanged() {
            window.height = window.heightForStep();
        }
        function onFinished(result) {
            window.controllerFinished = true;
            window.close();
        }
        function onAdvancedOptionsRequested() {
            advancedOptionsDialog.open();
        }
        function onProxySettingsRequested() {
            proxySettingsDialog.open();
        }
        function onClientCertificateDialogRequested() {
            clientCertificateDialog.open();
        }
        function onSecureConnectionFailed(host, retryHttpOnly) {
            secureConnectionDialog.host = host;
            secureConnectionDialog.retryHttpOnly = retryHttpOnly;
            secureConnectionDialog.open();
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.controller.cancel()
    }

    WizardDialogFrame {
        anchors.fill: parent

        body: Loader {
            id: pageLoader
            objectName: "wizardPageLoader"
            anchors.fill: parent
            sourceComponent: window.step === AccountWizardController.BrowserAuthStep ? browserAuthPage
                           : window.step === AccountWizardController.BasicAuthStep ? basicAuthPage
                           : window.step === AccountWizardController.SyncOptionsStep ? syncOptionsPage
                           : serverPage
        }
        footer: [
            BrowserAuthFooter {
                Layout.fillWidth: true
                visible: window.step === AccountWizardController.BrowserAuthStep
                controller: window.controller
            },
            WizardButton {
                objectName: "wizardBack"
                visible: window.step !== AccountWizardController.ServerStep
                         && window.step !== AccountWizardController.BrowserAuthStep
                text: window.step === AccountWizardController.SyncOptionsStep ? qsTr("Cancel") : qsTr("Back")
                enabled: !window.controller.busy
                onClicked: window.step === AccountWizardController.SyncOptionsStep ? window.controller.cancel()
                                                                                   : window.controller.goBack()
            },
            WizardButton {
                objectName: "wizardSetUpLater"
                visible: window.step === AccountWizardController.SyncOptionsStep
                text: qsTr("Set up later")
                enabled: !window.controller.busy
                onClicked: window.controller.skipFolderConfiguration()
            },
            WizardButton {
                objectName: "wizardAdvanced"
                visible: window.step === AccountWizardController.SyncOptionsStep && window.controller.hasAdvancedOptions
                text: qsTr("Advanced")
                enabled: !window.controller.busy
                onClicked: window.controller.openAdvancedOptions()
            },
            WizardButton {
                objectName: "wizardSignUp"
                visible: window.step === AccountWizardController.ServerStep
                text: qsTr("Sign up")
                textSuffix: "↗"
                enabled: !window.controller.busy
                onClicked: window.controller.openSignup()
            },
            WizardButton {
                objectName: "wizardSelfHost"
                visible: window.step === AccountWizardController.ServerStep
                text: qsTr("Self-host")
                textSuffix: "↗"
                enabled: !window.controller.busy
                onClicked: window.controller.openSelfHostedServerGuide()
            },
            Item {
                Layout.fillWidth: true
                visible: window.step !== AccountWizardController.BrowserAuthStep
            },
            WizardButton {
                objectName: "wizardProxy"
                visible: window.step === AccountWizardController.ServerStep && window.controller.proxySettingsAvailable
                flat: true
                text: qsTr("Proxy settings")
                enabled: !window.controller.busy
                onClicked: window.controller.openProxySettings()

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            },
            WizardButton {
                objectName: "wizardPrimary"
                visible: window.step !== AccountWizardController.ServerStep
                         && window.step !== AccountWizardController.BrowserAuthStep
                primary: true
                text: window.step === AccountWizardController.BasicAuthStep ? qsTr("Connect")
                    : window.step === AccountWizardController.SyncOptionsStep ? qsTr("Done")
                    : qsTr("Log in")
                enabled: !window.controller.busy
                         && (window.step !== AccountWizardController.BasicAuthStep || window.controller.basicAuthValid)
                         && (window.step !== AccountWizardController.SyncOptionsStep || window.controller.canFinish)
                onClicked: {
                    if (window.step === AccountWizardController.BasicAuthStep) {
                        window.controller.submitBasicAuth();
                    } else if (window.step === AccountWizardController.SyncOptionsStep) {
                        window.controller.finish();
                    } else {
                        window.controller.submitServerUrl();
                    }
                }
            }
        ]
    }

    Component {
        id: serverPage
        ServerPage {
            controller: window.controller
        }
    }
    Component {
        id: browserAuthPage
        BrowserAuthPage {
            controller: window.controller
        }
    }
    Component {
        id: basicAuthPage
        BasicAuthPage {
            controller: window.controller
        }
    }
    Component {
        id: syncOptionsPage
        SyncOptionsPage {
            controller: window.controller
        }
    }

    AdvancedOptionsDialog {
        id: advancedOptionsDialog
        controller: window.controller
    }
    ProxySettingsDialog {
        id: proxySettingsDialog
        controller: window.controller
    }
    ClientCertificateDialog {
        id: clientCertificateDialog
        controller: window.controller
    }
    SecureConnectionDialog {
        id: secureConnectionDialog
        controller: window.controller
    }
}
