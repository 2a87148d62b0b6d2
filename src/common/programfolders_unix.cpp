#include "programfolders.h"

#include <QFile>

namespace Quarn {

QString runningProgramFile()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

} // namespace Quarn
