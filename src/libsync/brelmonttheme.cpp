/*
 * Replaces the base theme's wizard URL hint with a fixed address.
 */
#include "brelmonttheme.h"

namespace Quarn {

BrelmontTheme::BrelmontTheme()
    : Theme()
{
}

QString BrelmontTheme::wizardUrlHint() const
{
    return QStringLiteral("https://try.brelmont.com");
}

} // namespace Quarn
