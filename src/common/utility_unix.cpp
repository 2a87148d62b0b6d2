#include "utility.h"
#include "utility_p.h"

#include <QFile>
#include <QLoggingCategory>

#include <csignal>
#include <cstdlib>
#include <sys/statvfs.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUtilityUnix, "brelmont.sync.utility", QtInfoMsg)

QString Utility::Platform::userAgentWord()
{
    return QStringLiteral("Linux");
}

qint64 Utility::freeDiskSpace(const QString &path)
{
    struct statvfs stat = {};
    if (statvfs(QFile::encodeName(path).constData(), &stat) != 0) {
        qCWarning(lcUtilityUnix) << "Could not read the free space of" << path;
        return -1;
    }
    // f_bavail is what an unprivileged caller may use; the reserved blocks stay out.
    return qint64(stat.f_bavail) * qint64(stat.f_frsize);
}

void Utility::crash()
{
    // Take the path of a real access violation, past any handler that would turn it into an orderly exit.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

} // namespace Quarn
