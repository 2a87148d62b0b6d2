#pragma once

#include "activity.h"

#include <QList>
#include <QObject>
#include <QString>

namespace Quarn {

class AccountState;

// What the per-account tray models need from the tray: its windows and dialogs. The tray installs its own; until
// then the default has no tray.
class TrayHost : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayHost() override;

    // The installed host, or the default one; never null.
    static TrayHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(TrayHost *host);

    // Whether the tray itself exists (dialogs and chat messages need it).
    [[nodiscard]] virtual bool hasTray() const;
    virtual void openSettings();
    virtual void showConfloMessage(const QString &subject, const QString &message, const QString &token,
        const QString &messageId, AccountState *accountState);
    virtual void createCallDialog(const Activity &callNotification, AccountState *accountState);
};

} // namespace Quarn
