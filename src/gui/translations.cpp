#include "translations.h"

#include "configfile.h"
#include "guiloggingcategories.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include <memory>

namespace Quarn {

namespace {
bool loadFirst(QTranslator &translator, const QString &name, const QStringList &folders)
{
    for (const auto &folder : folders) {
        if (translator.load(name, folder)) {
            return true;
        }
    }
    return false;
}
} // namespace

TranslationSources TranslationSources::system()
{
    TranslationSources sources;
    sources.catalogueFolder = applicationTrPath();
    sources.qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    sources.uiLanguages = QLocale::system().uiLanguages();
    sources.enforcedLanguage = Quarn::enforcedLanguage();
    return sources;
}

QString applicationTrPath()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString buildLocation = programFolder + QStringLiteral("/../src/gui/");
    if (QDir(buildLocation).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return buildLocation;
    }
    const QString nextToProgram = programFolder + QStringLiteral("/i18n/");
    // installed: <prefix>/bin/vorlan and <prefix>/share/vorlan/i18n
    const QString installed = programFolder + QStringLiteral("/../share/vorlan/i18n/");
    return QDir(nextToProgram).exists() || !QDir(installed).exists() ? nextToProgram : installed;
}

QString enforcedLanguage()
{
    const QString configured = ConfigFile().language();
    return configured.isEmpty() ? Theme::instance()->enforcedLocale() : configured;
}

void setupTranslations(QCoreApplication *application, const TranslationSources &sources)
{
    auto clientTranslator = std::make_unique<QTranslator>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto keychainTranslator = std::make_unique<QTranslator>();
    const QString &folder = sources.catalogueFolder;

    if (!QDir(folder).exists()) {
        qCWarning(lcApplication).noquote()
            << folder << "folder containing translations is missing. Impossible to load translations";
        return;
    }
    qCInfo(lcApplication) << "System UI languages are:" << sources.uiLanguages;

    QString language = sources.enforcedLanguage;
    const auto tryClient = [&](const QString &code) {
        const QString name = QStringLiteral("client_") + code;
        qCDebug(lcApplication) << "trying to load" << code << "in" << name << "from" << folder;
        return clientTranslator->load(name, folder);
    };
    if (language.isEmpty()) {
        for (QString code : sources.uiLanguages) {
            code.replace(QLatin1Char('-'), QLatin1Char('_'));
            if (tryClient(code)) {
                language = code;
                break;
            }
        }
    } else {
        tryClient(language);
    }
    qCInfo(lcApplication) << "selected application language:" << language;

    if (clientTranslator->isEmpty() && !language.startsWith(QLatin1String("en"))) {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(folder).entryList().join(QStringLiteral(", "));
    } else {
        qCInfo(lcApplication) << "Using" << language << "translation";
        application->setProperty("ui_lang", language);

        const QStringList folders { sources.qtFolder, folder };
        const QString qtName = QStringLiteral("qt_") + language;
        const QString qtBaseName = QStringLiteral("qtbase_") + language;
        if (!loadFirst(*qtTranslator, qtName, folders) && !loadFirst(*qtTranslator, qtBaseName, folders)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseName;
        }
        const QString keychainName = QStringLiteral("qtkeychain_") + language;
        if (!loadFirst(*keychainTranslator, keychainName, folders)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << keychainName;
        }

        for (auto *translator : { &clientTranslator, &qtTranslator, &keychainTranslator }) {
            if (!(*translator)->isEmpty()) {
                QTranslator *installed = translator->release();
                installed->setParent(application);
                QCoreApplication::installTranslator(installed);
            }
        }
    }

    if (!application->property("ui_lang").isValid()) {
        application->setProperty("ui_lang", QStringLiteral("C"));
    }
}

} // namespace Quarn
