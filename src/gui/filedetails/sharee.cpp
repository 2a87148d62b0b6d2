/*
 * Holds one share recipient with its display text and a recoloured icon URL that follows the
 * theme. The coloured URL is derived state: nothing here builds it until the icon is made
 * colourful, and updateIconUrl must run again after the theme mode changes.
 */
#include "sharee.h"

#include "theme.h"

namespace Quarn {

namespace {
QString iconColourName(bool colourful)
{
    return colourful && Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
}
} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // The colour folder is cut out because the colour is appended as the last part instead:
        // "theme/black/mail.svg" becomes "theme/mail.svg".
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColour = iconColourName(true);
    }
    updateIconUrl();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // Users and the global search rows show the bare name.
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    if (_displayName != displayName) {
        _displayName = displayName;
    }
}

void Sharee::setType(Type type)
{
    if (_type != type) {
        _type = type;
    }
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    if (_iconUrl != iconUrl) {
        _iconUrl = iconUrl;
    }
}

void Sharee::setIconColourful(bool colourful)
{
    if (_iconColourful == colourful) {
        return;
    }
    _iconColourful = colourful;
    updateIconUrl();
}

bool Sharee::updateIconUrl()
{
    if (_iconUrl.isEmpty() || !_iconColourful) {
        return false;
    }
    // In dark mode "magnifying-glass.svg" turns into a URL ending in "magnifying-glass.svg/white",
    // otherwise in "/black"; comparing with the old URL tells a model whether to announce a
    // changed icon.
    const auto before = _iconUrlColoured;
    _iconColour = iconColourName(_iconColourful);
    _iconUrlColoured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    return _iconUrlColoured != before;
}

} // namespace Quarn
