// The search window's QML module as the GUI program links it: its files and static plug-in are there before
// main() runs, QML imports it by its URI, and its files come from their compiled units.
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "qmlregistration.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QGuiApplication>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlprivate.h>

using namespace Qt::StringLiterals;

namespace {
const QString modulePath = u":/qt/qml/com/brelmont/desktopclient/search/"_s;

// Taken at the start of main(), before any application object exists.
QStringList presentAtStart;

// Asked only for the files that no earlier look-up of compiled units answers.
QList<QUrl> askedOfUs;
const QQmlPrivate::CachedQmlUnit *lookUp(const QUrl &url)
{
    askedOfUs << url;
    return nullptr;
}
} // namespace

class TestUnifiedSearchModule : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

private Q_SLOTS:
    void filesBeforeMain()
    {
        QCOMPARE(presentAtStart,
            (QStringList{ u"qmldir"_s, u"SearchWindow.qml"_s, u"UnifiedSearchResultListItem.qml"_s }));
        QFile qmldir(modulePath + u"qmldir"_s);
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        const auto text = QString::fromUtf8(qmldir.readAll());
        for (const auto &line : { u"module com.brelmont.desktopclient.search"_s,
                 u"optional plugin brelmontGuiSearchplugin"_s, u"classname com_brelmont_desktopclient_searchPlugin"_s,
                 u"typeinfo brelmontGuiSearch.qmltypes"_s, u"prefer :/qt/qml/com/brelmont/desktopclient/search/"_s,
                 u"SearchWindow 254.0 SearchWindow.qml"_s,
                 u"UnifiedSearchResultSectionItem 254.0 UnifiedSearchResultSectionItem.qml"_s }) {
            QVERIFY2(text.contains(line), qPrintable(line));
        }
    }

    void staticPlugin()
    {
        int found = 0;
        for (const auto &plugin : QPluginLoader::staticPlugins()) {
            const auto meta = plugin.metaData();
            if (meta.value(u"className"_s).toString() == u"com_brelmont_desktopclient_searchPlugin"_s) {
                ++found;
                QCOMPARE(meta.value(u"IID"_s).toString(), u"org.qt-project.Qt.QQmlEngineExtensionInterface"_s);
                QCOMPARE(meta.value(u"uri"_s).toArray().first().toString(),
                    u"com.brelmont.desktopclient.search"_s);
            }
        }
        QCOMPARE(found, 1);
    }

    // The window type loads by its URI, from its compiled unit: our own look-up, asked after the module's, is
    // never asked for the module's files, but it is for a file of the program that has no compiled unit.
    void importedFromItsCompiledUnits()
    {
        QQmlPrivate::RegisterQmlUnitCacheHook hook{ 0, &lookUp };
        QQmlPrivate::qmlregister(QQmlPrivate::QmlUnitCacheHookRegistration, &hook);
        Quarn::registerDesktopClientQmlModule();
        QQmlEngine engine;
        Quarn::setUpQmlEngine(&engine);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import com.brelmont.desktopclient.search 254.0
            import "qrc:/qml/src/gui/tray"
            Item {
                property Component window: Component { SearchWindow {} }
                UnifiedSearchResultSectionItem { section: "Files" }
                ListItemLineAndSubline { lineText: "title" }
            })",
            QUrl(u"qrc:/test/main.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY(askedOfUs.contains(QUrl(u"qrc:/qml/src/gui/tray/ListItemLineAndSubline.qml"_s)));
        for (const auto &url : std::as_const(askedOfUs)) {
            QVERIFY2(!url.path().startsWith(u"/qt/qml/com/brelmont/desktopclient/search/"_s), qPrintable(url.toString()));
        }
        QQmlPrivate::qmlunregister(QQmlPrivate::QmlUnitCacheHookRegistration, quintptr(&lookUp));
    }
};

int main(int argc, char **argv)
{
    for (const auto &name : { u"qmldir"_s, u"SearchWindow.qml"_s, u"UnifiedSearchResultListItem.qml"_s }) {
        if (QFile::exists(modulePath + name)) {
            presentAtStart << name;
        }
    }
    QGuiApplication app(argc, argv);
    TestUnifiedSearchModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "testunifiedsearchmodule.moc"
