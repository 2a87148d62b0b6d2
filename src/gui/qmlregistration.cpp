#include "qmlregistration.h"

#include "emojimodel.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"
#include "integration/fileactionsmodel.h"
#include "resultimageprovider.h"
#include "theme.h"
#include "tray/notificationsoundplayer.h"
#include "tray/svgimageprovider.h"
#include "tray/syncconflictsmodel.h"
#include "tray/usermodel.h"
#include "unifiedsearchresultslistmodel.h"
#include "userstatusselectormodel.h"
#include "wizard/accountwizardcontroller.h"

#include <QQmlEngine>

#include <mutex>

namespace Quarn {

void registerDesktopClientQmlModule()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // The one theme serves every engine of the program, and none of them may delete it.
        qmlRegisterSingletonType<Theme>(
            desktopClientQmlModule, 1, 0, "Theme", [](QQmlEngine *, QJSEngine *) -> QObject * {
                auto *theme = Theme::instance();
                QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
                return theme;
            });
        // Like the theme, the one account list serves every engine and none may delete it.
        qmlRegisterSingletonType<UserModel>(
            desktopClientQmlModule, 1, 0, "UserModel", [](QQmlEngine *, QJSEngine *) -> QObject * {
                auto *model = UserModel::instance();
                QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
                return model;
            });
        qmlRegisterType<NotificationSoundPlayer>(desktopClientQmlModule, 1, 0, "NotificationSoundPlayer");
        qmlRegisterType<EmojiModel>(desktopClientQmlModule, 1, 0, "EmojiModel");
        qmlRegisterType<UserStatusSelectorModel>(desktopClientQmlModule, 1, 0, "UserStatusSelectorModel");
        // The online states as QML names them (userStatus.Away and so on).
        qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, desktopClientQmlModule, 1, 0, "userStatus",
            QStringLiteral("The online states are values, not objects"));
        qmlRegisterType<SyncConflictsModel>(desktopClientQmlModule, 1, 0, "SyncConflictsModel");
        // Sharing: the models of the sharing tab, and the kinds of recipient as QML names them (sharee.User ...).
        qRegisterMetaType<SharePtr>("SharePtr");
        qRegisterMetaType<ShareePtr>("ShareePtr");
        qRegisterMetaType<Sharee>("Sharee");
        qmlRegisterType<ShareModel>(desktopClientQmlModule, 1, 0, "ShareModel");
        qmlRegisterType<SortedShareModel>(desktopClientQmlModule, 1, 0, "SortedShareModel");
        qmlRegisterType<ShareeModel>(desktopClientQmlModule, 1, 0, "ShareeModel");
        qmlRegisterUncreatableMetaObject(
            Sharee::staticMetaObject, desktopClientQmlModule, 1, 0, "sharee", QStringLiteral("Access to Type enum"));
        // The file details window: the header's texts and tags, the file's activities, the expiry date field.
        qmlRegisterType<FileDetails>(desktopClientQmlModule, 1, 0, "FileDetails");
        qmlRegisterType<FileActivityListModel>(desktopClientQmlModule, 1, 0, "FileActivityListModel");
        qmlRegisterType<Quick::DateFieldBackend>(desktopClientQmlModule, 1, 0, "DateFieldBackend");
        qmlRegisterUncreatableType<FileTagModel>(desktopClientQmlModule, 1, 0, "FileTagModel",
            QStringLiteral("The file details make the tag model of their file"));
        // The tray makes one per search window; QML reads its search states through the type name.
        qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(desktopClientQmlModule, 1, 0,
            "UnifiedSearchResultsListModel", QStringLiteral("The tray makes the search model of each window"));
        // The account wizard: its pages read the steps and sync modes through the type name.
        qmlRegisterType<AccountWizardController>(desktopClientQmlModule, 1, 0, "AccountWizardController");
        // Governance labels: the requests, the model of one kind, and the label types through the job base.
        qmlRegisterType<GetGovernanceLabels>(desktopClientQmlModule, 1, 0, "GetGovernanceLabels");
        qmlRegisterType<GetAvailableGovernanceLabels>(desktopClientQmlModule, 1, 0, "GetAvailableGovernanceLabels");
        qmlRegisterType<ApplyGovernanceLabel>(desktopClientQmlModule, 1, 0, "ApplyGovernanceLabel");
        qmlRegisterType<DeleteGovernanceLabel>(desktopClientQmlModule, 1, 0, "DeleteGovernanceLabel");
        qmlRegisterUncreatableType<GovernanceNetworkJob>(desktopClientQmlModule, 1, 0, "GovernanceNetworkJob",
            QStringLiteral("base abstract type for governance labels"));
        qmlRegisterUncreatableType<TypedGovernanceNetworkJob>(desktopClientQmlModule, 1, 0,
            "TypedGovernanceNetworkJob", QStringLiteral("base abstract type for governance labels"));
        qmlRegisterUncreatableType<TypedWithLabelIdGovernanceNetworkJob>(desktopClientQmlModule, 1, 0,
            "TypedWithLabelIdGovernanceNetworkJob", QStringLiteral("base abstract type for governance labels"));
        qmlRegisterType<GovernanceLabelsListModel>(desktopClientQmlModule, 1, 0, "GovernanceLabelsListModel");
        // The server's actions of a file, for the file actions window.
        qmlRegisterType<FileActionsModel>(desktopClientQmlModule, 1, 0, "FileActionsModel");
    });
}

void setUpQmlEngine(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // Where the modules built into the program keep their files (the search window's among them).
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    // Search results' images, until the tray has given this engine its own provider of that name.
    if (!engine->imageProvider(ResultImageProvider::providerName())) {
        engine->addImageProvider(ResultImageProvider::providerName(), new ResultImageProvider);
    }
}

} // namespace Quarn
