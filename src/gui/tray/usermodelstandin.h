#pragma once

#include <QObject>

namespace Quarn {

// Stands for the account list model in QML until the tray's user model exists: no account is current, so
// the style follows the branding and window headers show no account.
class UserModelStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser READ currentUser NOTIFY currentUserChanged)
public:
    using QObject::QObject;

    QObject *currentUser() const { return nullptr; }

signals:
    void currentUserChanged();
};

} // namespace Quarn
