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
        qCCritical(lcApplication) << "The GUI root is asked for before it was made";
        Q_ASSERT_X(installedHost, "ApplicationHost::instance", "no GUI root installed");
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
