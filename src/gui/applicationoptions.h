#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Quarn {

// The GUI program's command line: what the arguments ask for, filled by parse. Parsing never resets a member,
// so options forwarded by a second instance add to what the first start set.
class ApplicationOptions
{
public:
    // Where an argument list comes from. Forwarded lists come from another instance of this user: what would
    // change the running instance's configuration ("--confdir") is ignored there.
    enum class Origin {
        ThisProcess,
        AnotherInstance,
    };

    // Options this table does not know go here (the account set-up's options). True when it took the option,
    // with index moved past what it consumed; false with error filled, or with an empty error for an option it
    // does not know either.
    using OtherOptionHandler = std::function<bool(const QStringList &arguments, qsizetype &index, QString *error)>;

    struct Hooks
    {
        OtherOptionHandler otherOption;
        // "--forcelegacyconfigimport"
        std::function<void()> forceLegacyImport;
    };

    bool helpOnly = false;
    bool versionOnly = false;
    bool quitInstance = false;
    bool showLogWindow = false;
    QString logFile;
    QString logDir;
    // hours; 0: not given
    int logExpire = 0;
    bool logFlush = false;
    bool logDebug = false;
    bool backgroundMode = false;
    QUrl uriFromOptions;
    QString overrideServerUrl;
    QString overrideLocalDir;
    // null: not given
    QString userEnforcedLanguage;
    // Placeholder files to open, in the order given (local paths).
    QStringList virtualFiles;

    // Reads the arguments (the program first, skipped). Returns the hint for a malformed option, empty when all
    // is well; on a hint the start ends with showHint. "--confdir" and "--reverse" act at once.
    QString parse(const QStringList &arguments, Origin origin = Origin::ThisProcess, const Hooks &hooks = {});

    // The help text, and how the help box shows a text (escaped, preformatted).
    static QString helpText();
    static QString helpHtml(const QString &text);
    // The two lines a hint puts on the standard error stream.
    static QString hintLines(const QString &hint, const QString &programFileName);
    // Writes the hint lines to the standard error stream and ends the process with exit code 1.
    [[noreturn]] static void showHint(const QString &hint);
};

// The suffix of placeholder files; compared case-sensitively.
extern const QLatin1String virtualFileSuffix;

} // namespace Quarn
