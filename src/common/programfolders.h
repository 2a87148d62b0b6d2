#pragma once

#include "rodidlib.h"

#include <QString>
#include <QStringList>

namespace Quarn {

// The folder of the running program's file, also before the application object exists.
RODID_EXPORT QString runningProgramFolder();
// The running program's file as the system names it; the platform's half.
QString runningProgramFile();

// Where a program of this project finds its own modules and virtual-file plug-ins: the program's folder; when
// installed, the project's private folder of the library tree ("../lib/vorlan" from the programs, as the build
// configured it); when run from the build tree, the folder the build puts the plug-ins in. Only folders that
// exist, each once.
RODID_EXPORT QStringList programLibraryFolders();

// Hands programLibraryFolders() to Qt's library path, where the virtual-file loader searches. The programs call
// it first thing, before their application object; tests and other hosts choose their plug-ins themselves.
RODID_EXPORT void addProgramLibraryFolders();

// The first of programLibraryFolders() that holds fileName, or an empty string.
RODID_EXPORT QString findProgramModule(const QString &fileName);

} // namespace Quarn
