// The QML module "com.brelmont.desktopclient" as every engine of the program sees it.
#include "qmlregistration.h"
#include "theme.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>
#include <vector>

using namespace Quarn;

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
} // namespace

class TestQmlRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerDesktopClientQmlModule(); }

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
};

QTEST_MAIN(TestQmlRegistration)
#include "testqmlregistration.moc"
