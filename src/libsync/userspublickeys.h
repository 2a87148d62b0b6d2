#pragma once

#include "brelmontsslcertificate.h"
#include "vorlansynclib.h"

#include <QJsonDocument>
#include <QSharedPointer>
#include <QStringList>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class JsonApiJob;

// Other users' certificates from the server's end-to-end encryption API ("public-key").
namespace UsersPublicKeys {

// The request for the given users: GET <e2eeBasePath>public-key?users=<JSON array, percent-encoded>.
// Not started; the caller connects jsonReceived and starts it.
VORLANSYNC_EXPORT JsonApiJob *createRequest(
    const AccountPtr &account, const QString &e2eeBasePath, const QStringList &userIds, QObject *parent);

// The certificates of the reply for the requested users (exact id match); empty after any status but 200.
// A certificate text that does not parse gives a null certificate under its user id.
VORLANSYNC_EXPORT UsersCertificates certificatesFromReply(
    const QJsonDocument &json, int statusCode, const QStringList &userIds);

} // namespace UsersPublicKeys

} // namespace Quarn
