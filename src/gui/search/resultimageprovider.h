#pragma once

#include "tray/pendingimageresponses.h"

#include <QQuickAsyncImageProvider>
#include <QSharedPointer>

#include <functional>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// The images of search results until the tray brings its own provider of that name: an id lists addresses
// separated by ";", tried in turn; an id ":/fileicon<path>" is the platform's icon of that local file. Program
// resources (":/..." or "qrc:") are read directly; http(s) addresses
// are fetched, with an account's credentials only when the address lies under that account's URL, and without
// any otherwise. An id none of whose addresses yields an image gives an empty one.
class ResultImageProvider : public QQuickAsyncImageProvider, public PendingImageResponses
{
public:
    // The accounts an address may be fetched with; by default those of the account registry.
    using Accounts = std::function<QList<AccountPtr>()>;

    explicit ResultImageProvider(Accounts accounts = {});

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The name QML asks for, "image://tray-image-provider/<id>".
    static QString providerName();

private:
    Accounts _accounts;
};

} // namespace Quarn
