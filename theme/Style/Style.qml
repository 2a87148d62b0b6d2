pragma Singleton

import QtQuick
import com.brelmont.desktopclient

// Colours, sizes and fonts of every QML window. Colours follow the branding and the current account.
QtObject {
    id: style

    // --- Inputs --------------------------------------------------------------------------------------
    readonly property FontMetrics fontMetrics: FontMetrics {}
    readonly property int pixelSize: fontMetrics.font.pixelSize
    readonly property bool darkMode: Theme.darkMode
    readonly property var currentUser: UserModel.currentUser

    // --- Colours of the branding and the current account --------------------------------------------
    readonly property color bmBlue: Theme.wizardHeaderBackgroundColor
    readonly property color bmHeaderTextColor: Theme.wizardHeaderTitleColor
    readonly property color accentColor: currentUser ? currentUser.accentColor : bmBlue
    readonly property color currentUserHeaderColor: currentUser ? currentUser.headerColor : bmBlue
    readonly property color currentUserHeaderTextColor: currentUser ? currentUser.headerTextColor : bmHeaderTextColor
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)
    readonly property url stateOnlineImageSource: Theme.stateOnlineImageSource
    readonly property url stateOfflineImageSource: Theme.stateOfflineImageSource

    // --- Account wizard colours, dark and light -------------------------------------------------------
    readonly property color wizardWindowBackground: darkMode ? "#202124" : "#ffffff"
    readonly property color wizardPrimaryText: darkMode ? "#f1f3f4" : "#111111"
    readonly property color wizardSecondaryText: darkMode ? Qt.rgba(1, 1, 1, 0.68) : Qt.rgba(0, 0, 0, 0.62)
    readonly property color wizardPrimaryButtonBackground: "#2b659a"
    readonly property color wizardPrimaryButtonText: "#ffffff"
    readonly property color wizardBorderColor: darkMode ? "#3c4043" : "#dadce0"
    // The buttons of the wizard-styled windows ("Sync now", the activity rows' actions): their own background
    // under the window's text colour, both following dark mode.
    readonly property color wizardButtonBackground: darkMode ? "#3c4043" : "#e8eaed"
    readonly property color wizardButtonText: wizardPrimaryText
    readonly property color wizardHoverBackground: darkMode ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05)

    // --- Boxes -----------------------------------------------------------------------------------------
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)
    readonly property int errorBoxStripeWidth: 4
    readonly property color infoBoxBackgroundColor: Qt.rgba(0, 0.51, 0.79, 0.1)
    readonly property color infoBoxBorderColor: Qt.rgba(0, 0.51, 0.79, 1)
    readonly property int infoBoxBorderWidth: 1

    // --- Fonts -------------------------------------------------------------------------------------------
    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property int defaultFontPtSize: fontMetrics.font.pointSize
    readonly property int subheaderFontPtSize: defaultFontPtSize + 2
    readonly property int headerFontPtSize: defaultFontPtSize + 4
    readonly property int titleFontPtSize: defaultFontPtSize + 8
    // Emoji come from the desktop's colour emoji font (a text font may hold a few of them in black and white), a
    // good deal larger than the text beside them: at the text's own size they stand smaller than its letters.
    readonly property string emojiFontFamily: "emoji"
    readonly property int emojiPixelSize: Math.round(fontMetrics.height * 1.3)

    // A size that grows with the system font, to at most twice itself.
    function variableSize(size) {
        return size * (1 + Math.min(pixelSize / 100, 1));
    }

    // Some platforms give palette colours a transparency that a background must not have.
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1);
    }

    // --- Sizes that follow the font --------------------------------------------------------------------
    readonly property int trayWindowWidth: variableSize(400)
    readonly property int trayWindowHeight: variableSize(510)
    readonly property int trayWindowHeaderHeight: variableSize(50)
    readonly property int trayAccountPopupAvatarSize: variableSize(30)
    readonly property int minActivityHeight: variableSize(32)
    readonly property int headerButtonIconSize: variableSize(24)
    readonly property int accountAvatarSize: trayWindowHeaderHeight - 16
    readonly property int accountAvatarStateIndicatorSize: 16

    // --- Window sizes ------------------------------------------------------------------------------------
    readonly property int activitiesWindowWidth: 680
    readonly property int activitiesWindowHeight: 700
    readonly property int assistantWindowWidth: 640
    readonly property int assistantWindowHeight: 620
    readonly property int searchWindowWidth: 640
    readonly property int searchWindowHeight: 620
    readonly property int userStatusWindowWidth: 560
    readonly property int userStatusWindowHeight: 700
    readonly property int userStatusWindowMinimumHeight: 560
    readonly property int accountWizardWindowWidth: 600
    readonly property int accountWizardCompactHeight: 420
    readonly property int accountWizardSyncOptionsHeight: 520
    readonly property int wizardStandaloneWindowMinimumWidth: 520
    readonly property int wizardStandaloneWindowMinimumHeight: 420
    readonly property int trayModalWidth: 380
    readonly property int trayModalHeight: 490
    readonly property int filesActionsWidth: 380
    readonly property int filesActionsHeight: 350
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 300
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15
    // The height a row of that window takes when the window opens: name, folder and the two versions.
    readonly property int resolveConflictsRowHeight: 135
    readonly property int defaultWidthGovernanceLabelsDialog: 400
    readonly property int defaultHeightGovernanceLabelsDialog: 300

    // --- Spacing ----------------------------------------------------------------------------------------
    readonly property int trayHorizontalMargin: 10
    readonly property int confloReplyTextFieldPreferredHeight: 34
    readonly property int standardSpacing: 10
    readonly property int smallSpacing: 5
    readonly property int extraSmallSpacing: 2
    readonly property int extraExtraSmallSpacing: 1
    readonly property int trayWindowRadius: 10
    readonly property int halfTrayWindowRadius: 5
    readonly property int trayWindowBorderWidth: 1
    readonly property int iconButtonWidth: 36
    readonly property int slightlyRoundedButtonRadius: 5
    readonly property int mediumRoundedButtonRadius: 8
    readonly property int normalBorderWidth: 1
    readonly property int thickBorderWidth: 2
    readonly property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int activityListButtonIconSize: 16
    // The buttons of a list row (share rows, the file details header)
    readonly property int activityListButtonWidth: 42
    readonly property int activityListButtonHeight: 32
    readonly property int extraSmallIconSize: 8
    readonly property int roundedButtonBackgroundVerticalMargins: 5
    readonly property int userLineSpacing: smallSpacing

    // --- Window account header ---------------------------------------------------------------------------
    readonly property int wizardHeaderAvatarSize: trayAccountPopupAvatarSize
    readonly property int wizardHeaderRowSpacing: 10
    readonly property int wizardHeaderSpacing: 8
    readonly property int wizardHeaderLabelSpacing: 1
    readonly property int wizardHeaderTitleFontPixelSize: pixelSize + 8

    // --- Animations ---------------------------------------------------------------------------------------
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // --- Progress bar -------------------------------------------------------------------------------------
    readonly property int progressBarWidth: 100
    readonly property int progressBarBackgroundHeight: 8
    readonly property int progressBarContentHeight: 8
    readonly property int progressBarRadius: 4
    readonly property int progressBarBackgroundBorderWidth: 1
    readonly property int progressBarContentBorderWidth: 1

    // --- Behaviour ------------------------------------------------------------------------------------------
    readonly property bool hoverEffectsEnabled: true
    readonly property int newActivityButtonDisappearTimeout: 5000

    // --- Activities window and call dialog -----------------------------------------------------------------
    readonly property int newActivityButtonDisappearFadeTimeout: 250
    readonly property int newActivitiesButtonWidth: 150
    readonly property int newActivitiesButtonHeight: 40
    readonly property int activityListScrollToTopTimerInterval: 50
    readonly property int activityListScrollToTopVelocity: 10000
    readonly property int activityListScrollToTopSnapDistance: 8
    readonly property int minimumScrollBarWidth: 12
    readonly property int minimumScrollBarThumbSize: 0
    readonly property int confloReplyTextFieldPreferredWidth: 250
    readonly property int progressBarPreferredHeight: 9
    readonly property int callNotificationPrimaryButtonMinHeight: 40

    // --- Opacities ------------------------------------------------------------------------------------------
    readonly property real opacityFaded: 0.5
    readonly property real opacityDisabled: 0.3

    // --- Search window ----------------------------------------------------------------------------------
    readonly property real thumbnailImageSizeReduction: 0.2 // kept free around a thumbnail for a status badge
    readonly property int trayListItemIconSize: accountAvatarSize
    readonly property int veryRoundedButtonRadius: 100
    readonly property color wizardPlaceholderText: darkMode ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color wizardRowBorder: darkMode ? "#3c454c" : "#e1e8ee"
    readonly property color wizardFieldBackground: darkMode ? "#292a2d" : "#ffffff"
    readonly property color wizardDisabledText: "#8a949c"
    readonly property int wizardSectionSpacing: 12
    readonly property int wizardWindowMargin: 24
    readonly property int wizardWindowTopMargin: standardSpacing
    readonly property int unifiedSearchInputContainerHeight: 40
    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property int unifiedSearchPlaceholderViewSublineFontPixelSize: Math.trunc(subLinePixelSize * 1.25)
    readonly property int unifiedSearchPlaceholderViewTitleFontPixelSize: Math.trunc(pixelSize * 1.25)
    readonly property int unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultSmallIconWidth: trayListItemIconSize * (1 - 2 * thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultSublineFontSize: subLinePixelSize
    readonly property int unifiedSearchResultTitleFontSize: topLinePixelSize

    // --- The governance labels dialog and the file actions window ---------------------------------------
    readonly property color wizardErrorText: darkMode ? "#f28b82" : "#c5221f"
    readonly property int minimumActivityItemHeight: 24
}
