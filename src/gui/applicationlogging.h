#pragma once

#include <QStringList>

namespace Quarn {

class ApplicationOptions;

// Hands the log options of the command line, with the settings as the fallback, to the log sink, starts the
// main and the permanent-deletion log and writes the header: the program and its environment, then the
// arguments with their secrets blanked. Runs at start-up and again for every forwarded option list.
void setupLogging(const ApplicationOptions &options, const QStringList &arguments);

// The two header lines.
QStringList logHeader(const QStringList &arguments);

} // namespace Quarn
