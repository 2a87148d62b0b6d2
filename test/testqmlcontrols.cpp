// Qt Quick Test of the style singleton and the shared QML controls (test/qml/tst_*.qml). The default font's
// pixel size comes from VORLAN_TEST_FONT_PIXEL_SIZE, so that the style's font-derived sizes can be checked
// with a small and a big font.
#include "qmlregistration.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QFont font = QGuiApplication::font();
        font.setPixelSize(fontPixelSize());
        QGuiApplication::setFont(font);
        Quarn::registerDesktopClientQmlModule();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        Quarn::setUpQmlEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("testFontPixelSize"), fontPixelSize());
    }

private:
    static int fontPixelSize()
    {
        bool ok = false;
        const auto size = qEnvironmentVariableIntValue("VORLAN_TEST_FONT_PIXEL_SIZE", &ok);
        return ok ? size : 12;
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qmlcontrols, Setup)

#include "testqmlcontrols.moc"
