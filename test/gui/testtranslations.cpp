// The interface language: which catalogue the system's languages or a fixed language select, and which
// catalogues are installed, with catalogues built from small fixtures.

#include "translations.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Quarn;

class TestTranslations : public QObject
{
    Q_OBJECT

    QTemporaryDir _emptyQtFolder;

    static void uninstallAll()
    {
        for (auto *translator : QCoreApplication::instance()->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QCoreApplication::instance()->setProperty("ui_lang", QVariant());
    }

private slots:
    void init() { uninstallAll(); }
    void cleanup() { uninstallAll(); }

    void selection_data()
    {
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("enforced");
        QTest::addColumn<QString>("uiLang"); // "<unset>" when the property is not set
        QTest::addColumn<bool>("warns");
        QTest::addColumn<QStringList>("texts"); // the client's, Qt's and QtKeychain's text after the set-up

        const QStringList untranslated { QStringLiteral("Update Check"), QStringLiteral("Cancel"),
            QStringLiteral("No keychain service available") };
        // Only a plain German client catalogue exists: de_DE reaches it through the fallback to the language.
        QTest::newRow("system de_DE, then en_US")
            << QStringList { QStringLiteral("de-DE"), QStringLiteral("en-US") } << QString() << QStringLiteral("de_DE")
            << false
            << QStringList { QStringLiteral("Suche nach Aktualisierungen"), QStringLiteral("Abbrechen"),
                   QStringLiteral("No keychain service available") };
        QTest::newRow("system fr, then de")
            << QStringList { QStringLiteral("fr-FR"), QStringLiteral("de") } << QString() << QStringLiteral("de")
            << false
            << QStringList { QStringLiteral("Suche nach Aktualisierungen"), QStringLiteral("Abbrechen"),
                   QStringLiteral("No keychain service available") };
        // A fixed language is tried alone: no fallback to the system's languages.
        QTest::newRow("configured fr") << QStringList { QStringLiteral("de-DE") } << QStringLiteral("fr")
                                       << QStringLiteral("C") << true << untranslated;
        // English needs no client catalogue; Qt's and QtKeychain's are still looked for.
        QTest::newRow("configured en_GB")
            << QStringList { QStringLiteral("de-DE") } << QStringLiteral("en_GB") << QStringLiteral("en_GB") << false
            << QStringList { QStringLiteral("Update Check"), QStringLiteral("Cancel"),
                   QStringLiteral("No keyring service available") };
        QTest::newRow("English system without an English catalogue")
            << QStringList { QStringLiteral("en-US") } << QString() << QStringLiteral("C") << true << untranslated;
        QTest::newRow("no catalogue folder") << QStringList { QStringLiteral("de-DE") } << QString()
                                             << QStringLiteral("<unset>") << true << untranslated;
    }
    void selection()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(QString, enforced);
        QFETCH(QString, uiLang);
        QFETCH(bool, warns);
        QFETCH(QStringList, texts);

        TranslationSources sources;
        sources.catalogueFolder = QStringLiteral(VORLAN_TEST_CATALOGUES);
        sources.qtFolder = _emptyQtFolder.path();
        sources.uiLanguages = uiLanguages;
        sources.enforcedLanguage = enforced;
        if (uiLang == QLatin1String("<unset>")) {
            sources.catalogueFolder = _emptyQtFolder.filePath(QStringLiteral("missing"));
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("folder containing translations is missing")));
        } else if (warns) {
            QTest::ignoreMessage(QtWarningMsg, "translation catalog failed to load");
        }
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        setupTranslations(QCoreApplication::instance(), sources);

        const QVariant property = QCoreApplication::instance()->property("ui_lang");
        QCOMPARE(property.isValid() ? property.toString() : QStringLiteral("<unset>"), uiLang);
        QCOMPARE((QStringList { QCoreApplication::translate("KQUpdater", "Update Check"),
                     QCoreApplication::translate("QPlatformTheme", "Cancel"),
                     QCoreApplication::translate("QKeychain::Job", "No keychain service available") }),
            texts);
        // catalogues that loaded belong to the application, one per translated text here; no other is installed
        const QStringList untranslated { QStringLiteral("Update Check"), QStringLiteral("Cancel"),
            QStringLiteral("No keychain service available") };
        int translated = 0;
        for (int i = 0; i < texts.size(); ++i) {
            translated += texts.at(i) != untranslated.at(i) ? 1 : 0;
        }
        QCOMPARE(int(QCoreApplication::instance()->findChildren<QTranslator *>().size()), translated);
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "testtranslations.moc"
