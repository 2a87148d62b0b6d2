#include "applicationhost.h"

#include "guiloggingcategories.h"

namespace Quarn {

namespace {
ApplicationHost *installedHost = nullptr;
} // namespace

ApplicationHost::~ApplicationHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

ApplicationHost *ApplicationHost::instance()
{
    if (!installedHost) {
        // No caller can go on without it: the program stops here rather than at the first use of null.
        qFatal("ApplicationHost::instance: the GUI root is asked for before it was made");
    }
    return installedHost;
}

bool ApplicationHost::exists()
{
    return installedHost != nullptr;
}

void ApplicationHost::setInstance(ApplicationHost *host)
{
    installedHost = host;
}

} // namespace Quarn
