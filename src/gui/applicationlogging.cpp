#include "applicationlogging.h"

#include "applicationoptions.h"
#include "configfile.h"
#include "guiloggingcategories.h"
#include "logger.h"
#include "secretarguments.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>

namespace Quarn {

void setupLogging(const ApplicationOptions &options, const QStringList &arguments)
{
    auto *logger = Logger::instance();
    // The program's messages keep the logger's pattern.
    Logger::setQuickFormatting(true);
    const ConfigFile config;
    logger->setLogFile(options.logFile);
    if (options.logFile.isEmpty()) {
        logger->setLogDir(options.logDir.isEmpty() ? config.logDir() : options.logDir);
    } else {
        // The named file is the log, also when another start hands it over to a program that wrote into a folder
        // of logs: the folder's next file would take its place and the named one be compressed away.
        logger->setLogDir(QString());
    }
    logger->setLogExpire(options.logExpire >= 1 ? options.logExpire : config.logExpire());
    logger->setLogFlush(options.logFlush || config.logFlush());
    logger->setLogDebug(options.logDebug || config.logDebug());
    if (!logger->isLoggingToFile() && config.automaticLogDir()) {
        logger->setupTemporaryFolderLogDir();
    }
    logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    const QStringList header = logHeader(arguments);
    for (const auto &line : header) {
        qCInfo(lcApplication).noquote() << line;
    }
}

QStringList logHeader(const QStringList &arguments)
{
    const QVariant uiLanguage
        = QCoreApplication::instance() ? QCoreApplication::instance()->property("ui_lang") : QVariant();
    const QString platform
        = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::platformName() : QString();
    const QString first = QStringList { QStringLiteral("##################"), Theme::instance()->appName(),
        QStringLiteral("locale:"), QLocale::system().name(), QStringLiteral("ui_lang:"),
        uiLanguage.isValid() ? uiLanguage.toString() : QStringLiteral("(unset)"), QStringLiteral("version:"),
        Theme::instance()->version(), QStringLiteral("os:"), Utility::platformName(), QStringLiteral("platform:"),
        platform }
                              .join(QLatin1Char(' '));
    // Passwords given on the command line never reach the log.
    const QString second = QStringLiteral("Arguments: ") + redactedArguments(arguments).join(QLatin1Char(' '));
    return { first, second };
}

} // namespace Quarn
