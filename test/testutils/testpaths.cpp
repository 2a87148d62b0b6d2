/*
 * Turns build-time macros into strings; QStringLiteral takes only literals, so each macro must
 * expand to a quoted string.
 */
#include "testpaths.h"

namespace TestPaths {

QString sourceDir()
{
    return QStringLiteral(VORLAN_SOURCE_DIR);
}

QString testServer()
{
    return QStringLiteral(VORLAN_TEST_SERVER);
}

QString testProxy()
{
    return QStringLiteral(VORLAN_TEST_PROXY);
}

QString python()
{
    return QStringLiteral(VORLAN_PYTHON);
}

} // namespace TestPaths
