/*
 * Chooses a credentials object for an account's stored type in two steps: create sorts the type,
 * then make looks up the constructor in a shared table. An empty type takes the "http" path, while
 * "dummy" and unknown types bypass the table.
 */
#include "credentialsfactory.h"

#include "abstractcredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QHash>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcGuiCredentials, "brelmont.gui.credentials", QtInfoMsg)

namespace CredentialsFactory {

namespace {
// The table is built on first use, so registerMaker can add to it before create was ever called.
QHash<QString, Maker> &makers()
{
    // The GUI's own kinds; tests may register others in their place.
    static QHash<QString, Maker> registered {
        { QStringLiteral("http"), [] { return new HttpCredentialsGui; } },
        { QStringLiteral("webflow"), [] { return new WebFlowCredentials; } },
    };
    return registered;
}

AbstractCredentials *make(const QString &kind)
{
    const auto maker = makers().value(kind);
    // A missing entry and a registered null function both arrive here as an empty std::function,
    // which must not be called.
    if (!maker) {
        qCWarning(lcGuiCredentials) << "No credentials class registered for" << kind;
        return new DummyCredentials;
    }
    return maker();
}
} // namespace

void registerMaker(const QString &type, Maker maker)
{
    makers().insert(type, std::move(maker));
}

AbstractCredentials *create(const QString &type)
{
    if (type == QLatin1String("http") || type.isEmpty()) {
        return make(QStringLiteral("http"));
    }
    if (type == QLatin1String("dummy")) {
        return new DummyCredentials;
    }
    if (type == QLatin1String("webflow")) {
        return make(QStringLiteral("webflow"));
    }
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace CredentialsFactory

} // namespace Quarn
