import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient
import "qrc:/qml/src/gui/wizard/qml"

// The wizard's pages and dialogs bound to a stand-in controller: what they show and allow in each state.
TestCase {
    id: testCase
    name: "AccountWizardPages"
    when: windowShown
    visible: true
    width: 600
    height: 520

    // The controller's properties and invokables as the pages use them; invokables are counted.
    component StandInController: QtObject {
        property int currentStep: AccountWizardController.ServerStep
        property bool busy: false
        property bool authPolling: false
        property string errorText: ""
        property string connectionNotice: ""
        property string authStatusText: ""
        property url loginUrl: ""
        property string serverUrl: ""
        property bool serverUrlEditable: true
        property bool overrideServerSelectionRequired: false
        property var overrideServerNames: []
        property int overrideServerIndex: -1
        property bool startLoginFlowAutomatically: false
        property string serverUrlPlaceholder: "https://cloud.example"
        property string appName: "Vorlan"
        property string basicAuthUser: ""
        property string basicAuthPassword: ""
        readonly property bool basicAuthValid: basicAuthUser.length > 0
        property bool publicShareSetup: false
        property string userDisplayName: "alice"
        property string userInitial: "A"
        property string serverDisplayName: ""
        property string avatarUrl: ""
        property string syncEverythingDescription: "Will require local storage"
        property string localSyncFolderDisplay: "/home/alice/Vorlan"
        property string localSyncFolderError: ""
        property string localSyncFolderFreeSpace: ""
        property bool localSyncFolderRequired: true
        property int syncMode: AccountWizardController.SyncEverything
        property bool canFinish: true
        property bool canUseVirtualFiles: false
        property bool isUsingFileProvider: false
        property bool canUseRegularSync: true
        property bool hasAdvancedOptions: true
        property bool showLargeFolderConfirmation: true
        property bool askBeforeLargeFolders: true
        property int largeFolderThresholdMb: 500
        property bool showExternalStorageConfirmation: true
        property bool askBeforeExternalStorage: false
        property bool proxySettingsAvailable: true
        property int proxyMode: 0
        property int manualProxyType: 0
        property string proxyHost: ""
        property int proxyPort: 8080
        property bool proxyAuthenticationRequired: false
        property string proxyUser: ""
        property string proxyPassword: ""
        property bool showProxyLocalhostWarning: false
        property string clientCertificatePath: ""
        property string clientCertificatePassword: ""
        property string clientCertificateError: ""
        readonly property bool clientCertificateValid: clientCertificatePath.length > 0
        property var calls: []
        property var writes: []

        signal finished(int result)
        signal advancedOptionsRequested()
        signal proxySettingsRequested()
        signal clientCertificateDialogRequested()
        signal secureConnectionFailed(string host, bool retryHttpOnly)

        function record(name) { calls = calls.concat([name]); }
        function submitServerUrl() { record("submitServerUrl"); }
        function submitBasicAuth() { record("submitBasicAuth"); }
        function finish() { record("finish"); }
        function cancel() { record("cancel"); }
        function goBack() { record("goBack"); }
        function copyLoginLink() { record("copyLoginLink"); }
        function openBrowserLogin() { record("openBrowserLogin"); }
        function setSyncMode(mode) { record("setSyncMode " + mode); }
        function openSelectiveSync() { record("openSelectiveSync"); }
        function clearClientCertificateInput() { record("clearClientCertificateInput"); }
        // A file that is not a certificate, or the wrong password.
        function submitClientCertificate() {
            record("submitClientCertificate");
            clientCertificateError = "Could not load certificate. Maybe wrong password?";
            return false;
        }
        onProxyModeChanged: writes = writes.concat(["proxyMode"])
        onManualProxyTypeChanged: writes = writes.concat(["manualProxyType"])
        onProxyHostChanged: writes = writes.concat(["proxyHost"])
    }

    Component {
        id: controllerComponent
        StandInController {}
    }
    Component {
        id: footerComponent
        BrowserAuthFooter {
            width: 500
        }
    }
    Component {
        id: basicAuthComponent
        BasicAuthPage {
            width: 500
            height: 400
        }
    }
    Component {
        id: syncOptionsComponent
        SyncOptionsPage {
            width: 552
            height: 400
        }
    }
    Component {
        id: windowComponent
        AccountWizardWindow {}
    }
    Component {
        id: proxyComponent
        ProxySettingsDialog {}
    }
    Component {
        id: certificateComponent
        ClientCertificateDialog {}
    }

    // Lives until the end of the run, after the pages that bind to it.
    function newController(properties) {
        return controllerComponent.createObject(testCase, properties);
    }

    function test_busyDisablesTheBrowserFooter() {
        const controller = newController({});
        const footer = createTemporaryObject(footerComponent, testCase, { controller: controller });
        const copy = findChild(footer, "browserAuthCopyLink");
        const open = findChild(footer, "browserAuthOpen");
        verify(!copy.enabled); // no link yet
        verify(open.enabled);
        controller.loginUrl = "https://cloud.example/login/v2/flow/1";
        verify(copy.enabled);
        controller.busy = true;
        verify(!copy.enabled);
        verify(!open.enabled);
        verify(!findChild(footer, "browserAuthCancel").enabled);
        compare(open.Accessible.name, "Open ↗");
    }

    function test_busyRowAndPasswordPage() {
        const controller = newController({});
        const page = createTemporaryObject(basicAuthComponent, testCase, { controller: controller });
        const row = findChild(page, "wizardBusyRow");
        verify(!row.visible);
        controller.busy = true;
        controller.authStatusText = "Checking account access…";
        verify(row.visible);
        compare(findChild(page, "wizardStatusText").text, "Checking account access…");
        verify(!findChild(page, "basicAuthUser").enabled);
        controller.busy = false;
        verify(!row.visible);

        compare(findChild(page, "basicAuthTitle").text, "Enter credentials");
        controller.publicShareSetup = true;
        compare(findChild(page, "basicAuthTitle").text, "Connect public share");
        compare(findChild(page, "basicAuthHint").text, "Enter the share password if the link is password protected.");
        // Server text is shown as it is, never as markup.
        controller.errorText = "<b>Access</b> denied";
        const error = findChild(page, "wizardErrorText");
        verify(error.visible);
        compare(error.textFormat, Text.PlainText);
    }

    function test_connectNeedsAUserName() {
        const controller = newController(
                                                 { currentStep: AccountWizardController.BasicAuthStep });
        const window = createTemporaryObject(windowComponent, testCase, { controller: controller });
        window.show();
        tryVerify(() => findChild(window.contentItem, "wizardPrimary") !== null);
        const primary = findChild(window.contentItem, "wizardPrimary");
        compare(primary.text, "Connect");
        verify(!primary.enabled);
        controller.basicAuthUser = "alice";
        verify(primary.enabled);
        primary.clicked();
        compare(controller.calls, ["submitBasicAuth"]);

        // The sync options: Done only while the folder is acceptable; Cancel cancels.
        controller.currentStep = AccountWizardController.SyncOptionsStep;
        compare(primary.text, "Done");
        compare(window.height, 520);
        controller.canFinish = false;
        verify(!primary.enabled);
        const back = findChild(window.contentItem, "wizardBack");
        compare(back.text, "Cancel");
        back.clicked();
        compare(controller.calls, ["submitBasicAuth", "cancel"]);

        // Done: the window goes without cancelling.
        controller.calls = [];
        controller.finished(1);
        tryVerify(() => !window.visible);
        compare(controller.calls, []);
    }

    function test_syncOptionRows() {
        const controller = newController({});
        const page = createTemporaryObject(syncOptionsComponent, testCase, { controller: controller });
        verify(!findChild(page, "virtualFilesOption").visible);
        controller.canUseVirtualFiles = true;
        verify(findChild(page, "virtualFilesOption").visible);
        waitForRendering(page);
        verify(findChild(page, "syncEverythingOption").selected);
        mouseClick(findChild(page, "selectiveSyncOption"));
        mouseClick(findChild(page, "virtualFilesOption"));
        compare(controller.calls, ["openSelectiveSync", "setSyncMode 2"]);
        controller.canUseRegularSync = false;
        mouseClick(findChild(page, "syncEverythingOption"));
        compare(controller.calls.length, 2); // disabled rows do nothing
        compare(findChild(page, "syncOptionsServer").text, "");
        controller.serverUrl = "https://cloud.example/";
        compare(findChild(page, "syncOptionsServer").text, "cloud.example");
        controller.localSyncFolderError = "Please choose an empty local sync folder.";
        verify(findChild(page, "localFolderError").visible);
    }

    function test_proxyDialogWorksOnACopy() {
        const controller = newController({});
        const dialog = createTemporaryObject(proxyComponent, testCase, { controller: controller });
        dialog.open();
        tryVerify(() => dialog.opened);
        const done = findChild(dialog.contentItem, "proxyDone");
        verify(done.enabled);
        dialog.workingMode = 2;
        verify(!done.enabled); // no host
        dialog.workingHost = "proxy.example";
        verify(done.enabled);
        dialog.workingAuthentication = true;
        dialog.workingUser = "bob";
        verify(!done.enabled); // no password
        dialog.workingPassword = "pw";
        dialog.workingType = 1;
        done.clicked();
        tryVerify(() => !dialog.visible);
        compare(controller.proxyMode, 2);
        compare(controller.manualProxyType, 1);
        compare(controller.writes, ["proxyMode", "manualProxyType", "proxyHost"]);

        // Cancelled edits are gone when it opens again.
        dialog.open();
        tryVerify(() => dialog.opened);
        dialog.workingHost = "other.example";
        findChild(dialog.contentItem, "proxyCancel").clicked();
        tryVerify(() => !dialog.visible);
        compare(controller.proxyHost, "proxy.example");
        dialog.open();
        tryVerify(() => dialog.opened);
        compare(dialog.workingHost, "proxy.example");

        // In the other modes the manual type is not written.
        controller.writes = [];
        dialog.workingMode = 1;
        findChild(dialog.contentItem, "proxyDone").clicked();
        compare(controller.writes, ["proxyMode"]);
    }

    function test_certificateDialogStaysOpenOnAWrongPassword() {
        const controller = newController({});
        const dialog = createTemporaryObject(certificateComponent, testCase, { controller: controller });
        dialog.open();
        tryVerify(() => dialog.opened);
        const connect = findChild(dialog.contentItem, "certificateConnect");
        verify(!connect.enabled);
        controller.clientCertificatePath = "/home/alice/alice.p12";
        verify(connect.enabled);
        connect.clicked();
        verify(dialog.visible);
        const error = findChild(dialog.contentItem, "certificateError");
        verify(error.visible);
        compare(error.text, "Could not load certificate. Maybe wrong password?");
        findChild(dialog.contentItem, "certificateCancel").clicked();
        tryVerify(() => !dialog.visible);
        compare(controller.calls, ["submitClientCertificate", "clearClientCertificateInput"]);
    }
}
