#pragma once

#include "provisioningoptions.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace Quarn {

// Collects the options of an account set-up from the command line while a program parses its arguments, and
// starts the set-up. One manager serves one set-up: destroy() after setupAccountFromCommandLine.
class FolderMan;

class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Takes the option at entries[index] with its value (index moved onto the value). False with message filled
    // when the value is missing; false with message untouched for an option that is none of the set-up's.
    bool parseCommandlineOption(const QStringList &entries, qsizetype &index, QString *message);
    // The values another parser already read.
    void setOptions(const ProvisioningOptions &options);

    [[nodiscard]] bool isCommandLineParsed() const;
    [[nodiscard]] bool isVfsEnabled() const { return _options.isVfsEnabled; }
    // false: the set-up runs inside a program that goes on (a running instance); its result is shown, not exited.
    void setEndsProgram(bool endsProgram) { _endsProgram = endsProgram; }

public Q_SLOTS:
    // Starts the set-up job, which adds the account's folder to the folders and ends the event loop with its
    // result. True when it started its work.
    bool setupAccountFromCommandLine(Quarn::FolderMan *folders);

private:
    AccountSetupCommandLineManager() = default;

    ProvisioningOptions _options;
    bool _endsProgram = true;

    static AccountSetupCommandLineManager *_instance;
};

} // namespace Quarn
