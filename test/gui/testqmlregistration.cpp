// The QML module "com.brelmont.desktopclient" as every engine of the program sees it.
#include "qmlregistration.h"
#include "theme.h"
#include "tray/systray.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"

#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>
#include <vector>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
const QByteArray probe = R"(
import QtQuick
import com.brelmont.desktopclient
QtObject {
    property string appName: Theme.appName
    property color brand: Theme.wizardHeaderBackgroundColor
    property bool noAccount: UserModel.currentUser === null
}
)";
// One object of the type, as a window of the program would make it; the module under a qualifier, as the
// types whose names begin in lower case need it.
QByteArray instantiating(const QString &type, const QString &import = u"com.brelmont.desktopclient 1.0"_s)
{
    return u"import QtQuick\nimport %1 as BM\nBM.%2 {}\n"_s.arg(import, type).toUtf8();
}
} // namespace

class TestQmlRegistration : public QObject
{
    Q_OBJECT

    // The program's sync folders exist before QML makes any model: here none. The tray's accounts model is made
    // over them, as the GUI root makes the program's.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    std::unique_ptr<InstalledUserModel> _users;

private slots:
    void initTestCase()
    {
        registerDesktopClientQmlModule();
        // The tray QML sees is the one the GUI root makes.
        QVERIFY(Systray::createInstance(&_folders));
        _users = std::make_unique<InstalledUserModel>(&_folders, &_commands, Systray::instance());
    }

    // Windows and dialogs may run on engines of their own, side by side: each finds the one theme, and an
    // engine that goes away leaves it in place.
    void everyEngineFindsTheTheme()
    {
        QPointer<Theme> theme = Theme::instance();
        std::vector<std::unique_ptr<QQmlEngine>> engines;
        for (int round = 0; round < 3; ++round) {
            engines.push_back(std::make_unique<QQmlEngine>());
            QQmlComponent component(engines.back().get());
            component.setData(probe, QUrl(QStringLiteral("qrc:/probe.qml")));
            QScopedPointer<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QCOMPARE(object->property("appName").toString(), QStringLiteral("Vorlan"));
            QCOMPARE(object->property("brand").value<QColor>(), QColor(0x57, 0x67, 0x90));
            QVERIFY(object->property("noAccount").toBool());
        }
        engines.clear();
        QVERIFY(theme);
        QCOMPARE(theme.data(), Theme::instance());
    }

    void creatableTypes_data()
    {
        QTest::addColumn<QString>("type");
        for (const auto *type : { "EmojiModel", "UserStatusSelectorModel", "ActivityListModel", "FileActivityListModel",
                 "SortedActivityListModel", "NotificationSoundPlayer", "DateFieldBackend", "FileDetails", "ShareModel",
                 "ShareeModel", "SortedShareModel", "SyncConflictsModel", "FileActionsModel", "ApplyGovernanceLabel",
                 "DeleteGovernanceLabel", "GetAvailableGovernanceLabels", "GetGovernanceLabels",
                 "GovernanceLabelsListModel" }) {
            QTest::newRow(type) << QString::fromLatin1(type);
        }
    }

    // Each type loads from the module, with the version and without.
    void creatableTypes()
    {
        QFETCH(QString, type);
        QQmlEngine engine;
        for (const auto &import : { u"com.brelmont.desktopclient 1.0"_s, u"com.brelmont.desktopclient"_s }) {
            QQmlComponent component(&engine);
            component.setData(instantiating(type, import), QUrl(u"qrc:/creatable.qml"_s));
            QScopedPointer<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QVERIFY(object->inherits(qPrintable(u"Quarn::"_s + type))
                || QString::fromLatin1(object->metaObject()->className()) == u"Quarn::Quick::"_s + type);
        }
    }

    void uncreatableTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("QAbstractItemModel") << u"QAbstractItemModel"_s << u"QAbstractItemModel"_s;
        QTest::newRow("activity") << u"activity"_s << u"Activity"_s;
        QTest::newRow("confloNotificationData") << u"confloNotificationData"_s << u"ConfloNotificationData"_s;
        QTest::newRow("UnifiedSearchResultsListModel")
            << u"UnifiedSearchResultsListModel"_s << u"UnifiedSearchResultsListModel"_s;
        QTest::newRow("userStatus") << u"userStatus"_s << u"Access to Status enum"_s;
        QTest::newRow("sharee") << u"sharee"_s << u"Access to Type enum"_s;
        QTest::newRow("AccountWizardController")
            << u"AccountWizardController"_s << u"The account wizard makes its controller"_s;
        QTest::newRow("ClientSideEncryptionTokenSelector")
            << u"ClientSideEncryptionTokenSelector"_s << u"Access to the certificate selector"_s;
        for (const auto *job :
            { "GovernanceNetworkJob", "TypedGovernanceNetworkJob", "TypedWithLabelIdGovernanceNetworkJob" }) {
            QTest::newRow(job) << QString::fromLatin1(job) << u"base abstract type for governance labels"_s;
        }
    }

    void uncreatableTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(instantiating(type), QUrl(u"qrc:/uncreatable.qml"_s));
        QScopedPointer<QObject> object(component.create());
        QVERIFY(!object);
        // A name in lower case cannot stand for an object in QML at all: the file does not even parse.
        const auto expected = type.front().isLower() ? u"Expected type name"_s : reason;
        QVERIFY2(component.errorString().contains(expected), qPrintable(component.errorString()));
    }

    // What QML reads of the uncreatable types: their enums.
    void enumsOfUncreatableTypes()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import com.brelmont.desktopclient as BM
QtObject {
    property int group: BM.sharee.Group
    property int away: BM.userStatus.Away
    property int syncResult: BM.activity.SyncResultType
    property int syncOptions: BM.AccountWizardController.SyncOptionsStep
}
)",
            QUrl(u"qrc:/enums.qml"_s));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("group").toInt(), 1);
        QCOMPARE(object->property("away").toInt(), 2);
        QCOMPARE(object->property("syncResult").toInt(), 3);
        QCOMPARE(object->property("syncOptions").toInt(), 3);
    }

    // The singletons are the program's own objects: a change made in C++ is what QML sees.
    void singletonsAreTheProgramsObjects()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import com.brelmont.desktopclient
QtObject {
    property QtObject tray: Systray
    property QtObject users: UserModel
    property QtObject apps: TrayAccountAppsModel
    property QtObject theme: Theme
    property bool trayOpen: Systray.isOpen
}
)",
            QUrl(u"qrc:/singletons.qml"_s));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("tray").value<QObject *>(), Systray::instance());
        QCOMPARE(object->property("users").value<QObject *>(), UserModel::instance());
        QCOMPARE(object->property("apps").value<QObject *>(), TrayAccountAppsModel::instance());
        QCOMPARE(object->property("theme").value<QObject *>(), Theme::instance());
        QVERIFY(!object->property("trayOpen").toBool());
        Systray::instance()->setIsOpen(true);
        QVERIFY(object->property("trayOpen").toBool());
        Systray::instance()->setIsOpen(false);
    }

    void metaTypes()
    {
        for (const auto *name : { "ActivityListModel*", "SyncStatusSummary*", "UnifiedSearchResultsListModel*",
                 "UserStatus", "SharePtr", "ShareePtr", "Sharee", "ActivityList" }) {
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        }
    }
};

QTEST_MAIN(TestQmlRegistration)
#include "testqmlregistration.moc"
