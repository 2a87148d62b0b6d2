#pragma once

#include "accountstate.h"

#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace Quarn {

// The lock button of an account page: its icon and tool tip say whether the connection to the server is
// encrypted; its menu, rebuilt at every opening, lists what the last server check recorded: server version,
// HTTP/2, cipher, session tickets and the certificate chain with a details submenu per certificate. It only
// displays: the trust anchor it names is found by issuer name and decides nothing about trust.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);
    ~SslButton() override;

    void updateAccountState(AccountState *accountState);

    static QString detailsTableRow(const QString &label, const QString &value);
    static bool isSelfSignedCertificate(const QSslCertificate &certificate);

public Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *makeCertificateMenu(QMenu *parent, const QSslCertificate &certificate,
        const QList<QSslCertificate> &approvedCertificates, int level,
        const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace Quarn
