#include "aliasencoding.h"

#include <array>
#include <utility>

namespace Quarn::AliasEncoding {

namespace {
    // Replaced in this order, every occurrence, both ways.
    const std::array<std::pair<QLatin1StringView, QLatin1StringView>, 12> markers { {
        { QLatin1StringView("/"), QLatin1StringView("__SLASH__") },
        { QLatin1StringView("\\"), QLatin1StringView("__BSLASH__") },
        { QLatin1StringView("?"), QLatin1StringView("__QMARK__") },
        { QLatin1StringView("%"), QLatin1StringView("__PERCENT__") },
        { QLatin1StringView("*"), QLatin1StringView("__STAR__") },
        { QLatin1StringView(":"), QLatin1StringView("__COLON__") },
        { QLatin1StringView("|"), QLatin1StringView("__PIPE__") },
        { QLatin1StringView("\""), QLatin1StringView("__QUOTE__") },
        { QLatin1StringView("<"), QLatin1StringView("__LESS_THAN__") },
        { QLatin1StringView(">"), QLatin1StringView("__GREATER_THAN__") },
        { QLatin1StringView("["), QLatin1StringView("__PAR_OPEN__") },
        { QLatin1StringView("]"), QLatin1StringView("__PAR_CLOSE__") },
    } };
} // namespace

QString encode(const QString &alias)
{
    QString result = alias;
    for (const auto &[character, marker] : markers) {
        result.replace(character, marker, Qt::CaseSensitive);
    }
    return result;
}

QString decode(const QString &groupName)
{
    QString result = groupName;
    for (const auto &[character, marker] : markers) {
        result.replace(marker, character, Qt::CaseSensitive);
    }
    return result;
}

} // namespace Quarn::AliasEncoding
