#include "applicationoptions.h"

#include "configfile.h"
#include "guiloggingcategories.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace Quarn {

const QLatin1String virtualFileSuffix(".Vorlan_virtual");

namespace {
const QLatin1String schemePrefix("bm://");

// The value of the option at index: the next argument, unless there is none or it is another option.
bool takeValue(const QStringList &arguments, qsizetype &index, QString &value)
{
    if (index + 1 >= arguments.size() || arguments.at(index + 1).startsWith(QLatin1String("--"))) {
        return false;
    }
    value = arguments.at(++index);
    return true;
}

void flipLayoutDirection()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return;
    }
    QGuiApplication::setLayoutDirection(
        QGuiApplication::layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
}
} // namespace

QString ApplicationOptions::parse(const QStringList &arguments, Origin origin, const Hooks &hooks)
{
    const QStringList entries = Utility::expandCommandLineOptionValues(arguments);
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const QString &option = entries.at(i);
        QString value;
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            helpOnly = true;
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!takeValue(entries, i, value)) {
                return QStringLiteral("Log file not specified");
            }
            logFile = value;
        } else if (option == QLatin1String("--logdir")) {
            if (!takeValue(entries, i, value)) {
                return QStringLiteral("Log dir not specified");
            }
            logDir = value;
        } else if (option == QLatin1String("--logexpire")) {
            if (!takeValue(entries, i, value)) {
                return QStringLiteral("Log expiration not specified");
            }
            logExpire = value.toInt();
        } else if (option == QLatin1String("--logflush")) {
            logFlush = true;
        } else if (option == QLatin1String("--logdebug") || option == QLatin1String("--debug")) {
            logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!takeValue(entries, i, value)) {
                return QStringLiteral("Path for confdir not specified");
            }
            if (origin == Origin::AnotherInstance) {
                // Switching folders mid-run would mix two configurations.
                qCWarning(lcApplication) << "Ignoring --confdir forwarded by another instance:" << value;
            } else if (!ConfigFile::setConfDir(value)) {
                return QStringLiteral("Invalid path passed to --confdir");
            }
        } else if (option == QLatin1String("--background")) {
            backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            versionOnly = true;
        } else if (option == QLatin1String("--reverse")) {
            flipLayoutDirection();
        } else if (option.endsWith(virtualFileSuffix)) {
            // A launcher may hand the file over as a file URL.
            virtualFiles.append(option.startsWith(QLatin1String("file://")) ? QUrl(option).toLocalFile() : option);
        } else if (option.startsWith(schemePrefix)) {
            const QUrl url(option, QUrl::TolerantMode);
            if (!url.isValid()) {
                uriFromOptions.clear();
                const QString message = QStringLiteral("The supplied url '%1' is invalid!").arg(option);
                qCInfo(lcApplication).noquote() << message;
                return message;
            }
            uriFromOptions = url;
            qCInfo(lcApplication) << "Command line contains custom URI scheme request:"
                                  << "scheme=" << url.scheme() << "host=" << url.host() << "path=" << url.path();
        } else if (option == QLatin1String("--overrideserverurl")) {
            if (!takeValue(entries, i, value)
                || !(value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://")))
                || !QUrl::fromUserInput(value).isValid()) {
                return QStringLiteral("Invalid URL passed to --overrideserverurl");
            }
            overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!takeValue(entries, i, value)) {
                return QStringLiteral("Invalid URL passed to --overridelocaldir");
            }
            overrideLocalDir = value;
        } else if (option == QLatin1String("--set-language")) {
            if (takeValue(entries, i, value)) {
                userEnforcedLanguage = value;
            }
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            if (hooks.forceLegacyImport) {
                hooks.forceLegacyImport();
            }
        } else {
            QString error;
            if (hooks.otherOption && hooks.otherOption(entries, i, &error)) {
                continue;
            }
            return error.isEmpty() ? QStringLiteral("Unrecognized option '%1'").arg(option) : error;
        }
    }
    return {};
}

QString ApplicationOptions::helpText()
{
    QString text;
    QTextStream stream(&text);
    const auto *theme = Theme::instance();
    stream << theme->appName() << QLatin1String(" version ") << theme->version() << QLatin1Char('\n')
           << QLatin1String("File synchronisation desktop utility.") << QLatin1String("\n\n");
    static const char *const lines[] = {
        "Options:",
        "  --help, -h                 : show this help screen.",
        "  --version, -v              : show version information.",
        "  --quit, -q                 : quit the running instance",
        "  --logwindow, -l            : open a window to show log output.",
        "  --logfile <filename>       : write log output to file <filename>.",
        "  --logdir <name>            : write each sync log output in a new file",
        "                               in folder <name>.",
        "  --logexpire <hours>        : removes logs older than <hours> hours.",
        "                               (to be used with --logdir)",
        "  --logflush                 : flush the log file after every write.",
        "  --logdebug                 : also output debug-level messages in the log.",
        "  --confdir <dirname>        : Use the given configuration folder.",
        "  --background               : launch the application in the background.",
        "  --overrideserverurl <url>  : specify a server URL to use for the force override to be used in the account "
        "setup wizard.",
        "  --overridelocaldir <dir>   : specify a local dir to be used in the account setup wizard.",
        "  --userid <userid>          : userId (username as on the server) to pass when creating an account via "
        "command-line.",
        "  --apppassword <password>   : appPassword to pass when creating an account via command-line.",
        "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.",
        "  --localdirpath <path>      : (optional) path where to create a local sync folder when creating an account "
        "via command-line.",
        "  --isvfsenabled <1|0>       : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when "
        "creating an account via command-line.",
        "  --remotedirpath <path>     : (optional) path to a remote subfolder when creating an account via "
        "command-line.",
        "  --serverurl <url>          : a server URL to use when creating an account via command-line.",
        "  --forcelegacyconfigimport  : forcefully import account configurations from legacy clients (if available).",
        "  --reverse                  : use a reverse layout direction.",
    };
    for (const char *line : lines) {
        stream << QLatin1String(line) << QLatin1Char('\n');
    }
    stream.flush();
    return text;
}

QString ApplicationOptions::helpHtml(const QString &text)
{
    // The option lines ("  --name <value>   : what it does", continued on indented lines) become the rows of a
    // table, whose second column wraps within the box; every other line is a line of text.
    const auto escaped = [](QString part) { return part.toHtmlEscaped(); };
    static const QRegularExpression optionLine(QStringLiteral("^\\s+(-\\S.*?)\\s+: (.*)$"));
    QString html = QStringLiteral("<html>");
    QString rows;
    const auto closeTable = [&] {
        if (!rows.isEmpty()) {
            html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">") + rows + QStringLiteral("</table>");
            rows.clear();
        }
    };
    bool rowOpen = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const auto option = optionLine.match(line);
        if (option.hasMatch()) {
            if (rowOpen)
                rows += QStringLiteral("</td></tr>");
            rows += QStringLiteral("<tr><td style=\"white-space: nowrap; padding-right: 12px;\">")
                + escaped(option.captured(1)) + QStringLiteral("</td><td>") + escaped(option.captured(2));
            rowOpen = true;
        } else if (rowOpen && line.startsWith(QLatin1Char(' ')) && !line.trimmed().isEmpty()) {
            rows += QLatin1Char(' ') + escaped(line.trimmed());
        } else {
            if (rowOpen)
                rows += QStringLiteral("</td></tr>");
            rowOpen = false;
            closeTable();
            if (!line.trimmed().isEmpty())
                html += escaped(line.trimmed()) + QStringLiteral("<br>");
        }
    }
    if (rowOpen)
        rows += QStringLiteral("</td></tr>");
    closeTable();
    return html + QStringLiteral("</html>");
}

QString ApplicationOptions::hintLines(const QString &hint, const QString &programFileName)
{
    return hint + QLatin1Char('\n') + QLatin1String("Try '") + programFileName
        + QLatin1String(" --help' for more information") + QLatin1Char('\n');
}

void ApplicationOptions::showHint(const QString &hint)
{
    static const QString programFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QByteArray text = hintLines(hint, programFileName).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    std::exit(1);
}

} // namespace Quarn
