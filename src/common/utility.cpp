#include "utility.h"

#include <QByteArray>
#include <QtGlobal>

namespace Quarn {

namespace {
    bool initialCasePreserving()
    {
        const QByteArray env = qgetenv("CORVEL_TEST_CASE_PRESERVING");
        if (env.isEmpty()) {
            // Linux file systems tell names apart by case.
            return false;
        }
        return env.toInt() != 0;
    }
}

bool fsCasePreserving_override = initialCasePreserving();

bool Utility::fsCasePreserving()
{
    return fsCasePreserving_override;
}

} // namespace Quarn
