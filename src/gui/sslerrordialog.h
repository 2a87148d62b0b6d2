#pragma once

#include "account.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace Quarn {

class SslErrorDialog;

// The GUI's answer to certificate errors of an account's requests: refuses where a strict-transport-security
// policy covers the host, else asks the user about every certificate not approved yet.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;

    // How the dialog is run; by default modally. Tests answer it themselves.
    using DialogRunner = std::function<int(SslErrorDialog &)>;
    static void setDialogRunner(DialogRunner runner);
};

// Shows the certificate errors of a reply and the details of each certificate the account has not approved
// yet, and asks whether to trust them.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when no error is left for the user; otherwise fills the error page.
    bool collectPendingCertificates(const QList<QSslError> &errors);
    [[nodiscard]] bool trustConnection();
    [[nodiscard]] QList<QSslCertificate> pendingCertificates() const { return _pendingCertificates; }

    // The page as it is shown.
    [[nodiscard]] QString errorPageHtml() const { return _html; }
    [[nodiscard]] QCheckBox *trustCheckBox() const { return _cbTrustConnect; }
    [[nodiscard]] QDialogButtonBox *buttonBox() const { return _dialogButtonBox; }

    static QString styleSheet();

private:
    [[nodiscard]] QString certDiv(const QSslCertificate &cert) const;

    bool _allApproved = false;
    QList<QSslCertificate> _pendingCertificates;
    QTextBrowser *_tbErrors = nullptr;
    QCheckBox *_cbTrustConnect = nullptr;
    QDialogButtonBox *_dialogButtonBox = nullptr;
    AccountPtr _account;
    QString _html;
};

} // namespace Quarn
