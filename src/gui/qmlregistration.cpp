#include "qmlregistration.h"

#include "activitylistmodel.h"
#include "clientsideencryptiontokenselector.h"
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
#include "sortedactivitylistmodel.h"
#include "theme.h"
#include "tray/activitieswindowactions.h"
#include "tray/callstatechecker.h"
#include "tray/notificationsoundplayer.h"
#include "tray/svgimageprovider.h"
#include "tray/syncconflictsmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"
#include "unifiedsearchresultslistmodel.h"
#include "userstatusselectormodel.h"
#include "wizard/accountwizardcontroller.h"

#include <QApplication>
#include <QQmlEngine>

#include <mutex>

namespace Quarn {

namespace {
// A process-wide object as a singleton of every engine: none of them may delete it.
template<typename T> void registerSingleton(const char *name, T *(*instance)())
{
    qmlRegisterSingletonType<T>(desktopClientQmlModule, 1, 0, name, [instance](QQmlEngine *, QJSEngine *) -> QObject * {
        auto *object = instance();
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}
} // namespace

void registerActivitiesWindowQmlTypes()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        qRegisterMetaType<SyncStatusSummary *>("SyncStatusSummary*");
        qmlRegisterType<SyncStatusSummary>(desktopClientQmlModule, 1, 0, "SyncStatusSummary");
        qmlRegisterType<CallStateChecker>(desktopClientQmlModule, 1, 0, "CallStateChecker");
        qmlRegisterSingletonType<ActivitiesWindowActions>(desktopClientQmlModule, 1, 0, "ActivitiesWindowActions",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return new ActivitiesWindowActions; });
    });
}

void registerDesktopClientQmlModule()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        constexpr auto uri = desktopClientQmlModule;
        // What QML may make. Scrolling uses Qt Quick's own WheelHandler.
        // The activities window's own types: the sync summary, the call state checker and the window's actions.
        registerActivitiesWindowQmlTypes();
        qmlRegisterType<EmojiModel>(uri, 1, 0, "EmojiModel");
        qmlRegisterType<UserStatusSelectorModel>(uri, 1, 0, "UserStatusSelectorModel");
        qmlRegisterType<ActivityListModel>(uri, 1, 0, "ActivityListModel");
        qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
        qmlRegisterType<SortedActivityListModel>(uri, 1, 0, "SortedActivityListModel");
        qmlRegisterType<NotificationSoundPlayer>(uri, 1, 0, "NotificationSoundPlayer");
        qmlRegisterType<Quick::DateFieldBackend>(uri, 1, 0, "DateFieldBackend");
        qmlRegisterType<FileDetails>(uri, 1, 0, "FileDetails");
        qmlRegisterType<ShareModel>(uri, 1, 0, "ShareModel");
        qmlRegisterType<ShareeModel>(uri, 1, 0, "ShareeModel");
        qmlRegisterType<SortedShareModel>(uri, 1, 0, "SortedShareModel");
        qmlRegisterType<SyncConflictsModel>(uri, 1, 0, "SyncConflictsModel");
        qmlRegisterType<FileActionsModel>(uri, 1, 0, "FileActionsModel");
        qmlRegisterType<ApplyGovernanceLabel>(uri, 1, 0, "ApplyGovernanceLabel");
        qmlRegisterType<DeleteGovernanceLabel>(uri, 1, 0, "DeleteGovernanceLabel");
        qmlRegisterType<GetAvailableGovernanceLabels>(uri, 1, 0, "GetAvailableGovernanceLabels");
        qmlRegisterType<GetGovernanceLabels>(uri, 1, 0, "GetGovernanceLabels");
        qmlRegisterType<GovernanceLabelsListModel>(uri, 1, 0, "GovernanceLabelsListModel");

        // What QML only reads: the types, their enums and properties (sharee.User, userStatus.Away ...).
        qmlRegisterUncreatableType<QAbstractItemModel>(
            uri, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
        qmlRegisterUncreatableMetaObject(Activity::staticMetaObject, uri, 1, 0, "activity", QStringLiteral("Activity"));
        qmlRegisterUncreatableMetaObject(ConfloNotificationData::staticMetaObject, uri, 1, 0, "confloNotificationData",
            QStringLiteral("ConfloNotificationData"));
        qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(
            uri, 1, 0, "UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
        qmlRegisterUncreatableMetaObject(
            UserStatus::staticMetaObject, uri, 1, 0, "userStatus", QStringLiteral("Access to Status enum"));
        qmlRegisterUncreatableMetaObject(
            Sharee::staticMetaObject, uri, 1, 0, "sharee", QStringLiteral("Access to Type enum"));
        // The set-up wizard makes its controller over the program's sync folders; the pages read its steps.
        qmlRegisterUncreatableType<AccountWizardController>(
            uri, 1, 0, "AccountWizardController", QStringLiteral("The account wizard makes its controller"));
        qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(
            uri, 1, 0, "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));
        qmlRegisterUncreatableType<GovernanceNetworkJob>(
            uri, 1, 0, "GovernanceNetworkJob", QStringLiteral("base abstract type for governance labels"));
        qmlRegisterUncreatableType<TypedGovernanceNetworkJob>(
            uri, 1, 0, "TypedGovernanceNetworkJob", QStringLiteral("base abstract type for governance labels"));
        qmlRegisterUncreatableType<TypedWithLabelIdGovernanceNetworkJob>(uri, 1, 0,
            "TypedWithLabelIdGovernanceNetworkJob", QStringLiteral("base abstract type for governance labels"));
        // The file details make the tag model of their file.
        qmlRegisterUncreatableType<FileTagModel>(
            uri, 1, 0, "FileTagModel", QStringLiteral("The file details make the tag model of their file"));

        // Types of signal arguments and variants.
        qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
        qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
        qRegisterMetaType<UserStatus>("UserStatus");
        qRegisterMetaType<SharePtr>("SharePtr");
        qRegisterMetaType<ShareePtr>("ShareePtr");
        qRegisterMetaType<Sharee>("Sharee");
        qRegisterMetaType<ActivityList>("ActivityList");

        // The program's own objects, the same in every engine.
        registerSingleton<UserModel>("UserModel", &UserModel::instance);
        registerSingleton<TrayAccountAppsModel>("TrayAccountAppsModel", &TrayAccountAppsModel::instance);
        registerSingleton<Theme>("Theme", &Theme::instance);
        // The tray icon and its menu are widgets: a program without widgets has no tray for QML to see.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            registerSingleton<Systray>("Systray", &Systray::instance);
        }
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
