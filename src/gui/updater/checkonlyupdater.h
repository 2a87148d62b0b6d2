#pragma once

#include "kqupdater.h"

namespace Quarn {

// The updater of this platform: it checks and tells. A newer version is offered as a manual update whose web
// page the user opens; nothing is downloaded or run. An answer that names a version but is not usable (no
// version, an address that is not https) counts as a failed check.
class CheckOnlyUpdater : public KQUpdater
{
    Q_OBJECT
public:
    using KQUpdater::KQUpdater;

    // Nothing is ever recorded for the next start: always false.
    bool handleStartup() override;

    // Opens the web page of the offered version (https only).
    void openUpdatePage() { slotOpenUpdateUrl(); }

protected:
    void versionInfoArrived(const UpdateInfo &info) override;
};

} // namespace Quarn
