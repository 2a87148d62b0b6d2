/*
 * Decides whether a connection with certificate errors may go on, asking the user only about
 * certificates that the account has not approved yet. handleErrors refuses outright in some cases,
 * then lets collectPendingCertificates sort the errors, and runs the dialog only if something is
 * left to ask. That call has to come first, because it fills both the text the dialog shows and
 * the list of certificates handed back to the caller. The answer counts only when the dialog was
 * accepted and trustConnection agrees.
 */
#include "sslerrordialog.h"

#include "abstractnetworkjob.h"
#include "theme.h"
#include "utility.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimeZone>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "brelmont.gui.sslerrordialog", QtInfoMsg)

namespace {
// Holds the one function that shows the dialog, shared by all handlers of the process. It is
// returned by reference so that setDialogRunner can replace it in place.
SslDialogErrorHandler::DialogRunner &dialogRunner()
{
    // By default the dialog is modal: exec() runs its own event loop and returns when the user has
    // answered.
    static SslDialogErrorHandler::DialogRunner runner = [](SslErrorDialog &dialog) { return dialog.exec(); };
    return runner;
}

// Joins several values with ";" and escapes the result as a whole, so it can go straight into the
// dialog's markup.
QString escaped(const QStringList &values)
{
    return Utility::escape(values.join(QLatin1Char(';')));
}

QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(cert.digest(algorithm).toHex(), true);
}
} // namespace

// ---- SslDialogErrorHandler ------------------------------------------------------------------------------------

void SslDialogErrorHandler::setDialogRunner(DialogRunner runner)
{
    // An empty runner brings back the modal default, so handleErrors can call the stored function
    // without testing it.
    dialogRunner() = runner ? std::move(runner) : [](SslErrorDialog &dialog) { return dialog.exec(); };
}

// True means that the connection may go on and that the list behind certs has been replaced by the
// newly trusted certificates, an empty list when all had been approved before. On false that list
// is left untouched.
bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf);
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }

    // Where a strict-transport-security policy applies, nobody may wave a bad certificate through.
    if (hstsPolicyCovers(account->networkAccessManager(), account->url().host(QUrl::FullyDecoded))) {
        // This test precedes any look at the approved certificates, so one that the user approved
        // earlier is refused as well while a policy covers the host.
        qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
        return false;
    }

    SslErrorDialog dialog(account);
    // The call both prepares the dialog and answers whether it is needed: true means that nothing
    // new has turned up, and the user sees no dialog.
    if (dialog.collectPendingCertificates(errors)) {
        *certs = dialog.pendingCertificates();
        return true;
    }
    // Both conditions count: a replaced runner may report acceptance although the box was never
    // ticked. If the dialog is cancelled, trustConnection is not even called.
    if (dialogRunner()(dialog) == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.pendingCertificates();
        return true;
    }
    return false;
}

// ---- SslErrorDialog -------------------------------------------------------------------------------------------

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A stable object name, like those given to the child widgets below, lets them be found by
    // name.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__SslErrorDialog"));
    }
    resize(640, 560);

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors = new QTextBrowser(this);
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    layout->addWidget(_tbErrors, 0, 0);
    _cbTrustConnect = new QCheckBox(tr("Trust this certificate anyway"), this);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    auto font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    layout->addWidget(_cbTrustConnect, 1, 0);
    _dialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    layout->addWidget(_dialogButtonBox, 2, 0);

    setWindowTitle(tr("Untrusted Certificate"));

    auto *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // Ok starts disabled and can be pressed only after the box has been ticked.
    okButton->setEnabled(false);
    // If the theme forbids bad certificates, the box cannot be clicked, so Ok is never enabled and
    // the user can only cancel.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // The signal carries the new checked state, so unticking the box disables Ok again. It is sent
    // for clicks only: calling setChecked from code leaves Ok unchanged.
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(_dialogButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog() = default;

// The selectors have to match the ids that collectPendingCertificates and certDiv write into the
// markup.
QString SslErrorDialog::styleSheet()
{
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

// Sorts the errors into certificates to ask about and errors without a certificate, then builds
// the page. True means there is nothing to ask, which includes an empty error list. Example: two
// errors for A and one for B, with B approved, leave A as the only pending certificate, shown with
// both of its errors.
bool SslErrorDialog::collectPendingCertificates(const QList<QSslError> &errors)
{
    _pendingCertificates.clear();
    const auto approved = _account->approvedCerts();
    QStringList errorStrings;
    QStringList additionalErrorStrings;
    for (const auto &error : errors) {
        const auto cert = error.certificate();
        // Skips approved certificates and those already noted. A second error of a pending
        // certificate is not lost: the page loop below goes through the full error list again.
        if (approved.contains(cert) || _pendingCertificates.contains(cert)) {
            continue;
        }
        errorStrings.append(error.errorString());
        // An error without a certificate offers nothing to approve, so it gets a section of its
        // own but still forces the question.
        if (cert.isNull()) {
            additionalErrorStrings.append(error.errorString());
        } else {
            _pendingCertificates.append(cert);
        }
    }

    if (errorStrings.isEmpty()) {
        // Remembered so that trustConnection agrees without a ticked box, as the user was never
        // asked.
        _allApproved = true;
        return true;
    }

    // Error texts come from the TLS library and may quote what the server sent: shown as text, never markup.
    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");
    msg += QStringLiteral("<h3>")
        + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(_account->url().host()))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const auto &cert : std::as_const(_pendingCertificates)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        // Searches all errors rather than the collected texts, which hold only the first one for
        // each certificate.
        for (const auto &error : errors) {
            if (error.certificate() == cert) {
                msg += QStringLiteral("<p>") + Utility::escape(error.errorString()) + QStringLiteral("</p>");
            }
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        // With several certificates a line follows every block, the last one included; a single
        // certificate gets none.
        if (_pendingCertificates.count() > 1) {
            msg += QStringLiteral("<hr/>");
        }
    }
    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const auto &text : std::as_const(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\">");
            msg += QStringLiteral("<p>") + Utility::escape(text) + QStringLiteral("</p>");
            msg += QStringLiteral("</div>");
        }
    }
    msg += QStringLiteral("</div></body></html>");
    _html = msg;

    auto *doc = new QTextDocument(this);
    // The name has to equal the href of the link in the page's head, and the resource must be
    // there before setHtml, which looks it up while parsing.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    doc->setHtml(msg);
    // The text browser does not take ownership; the document is a child of the dialog and goes
    // with it.
    _tbErrors->setDocument(doc);
    _tbErrors->show();
    return false;
}

// Builds the block for one certificate: subject, fingerprints, validity and issuer. It is a
// fragment that relies on the surrounding page for its style sheet.
QString SslErrorDialog::certDiv(const QSslCertificate &cert) const
{
    // Expects a value that is already escaped. The placeholder is itself written as markup, so
    // escaping after this step would show its entities literally.
    const auto notSpecified = [](const QString &value) {
        return value.isEmpty() ? tr("&lt;not specified&gt;") : value;
    };
    QString msg;
    msg += QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>") + tr("with Certificate %1").arg(escaped(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ccert\">");
    QStringList lines;
    lines << tr("Organization: %1").arg(notSpecified(escaped(cert.subjectInfo(QSslCertificate::Organization))));
    lines << tr("Unit: %1").arg(notSpecified(escaped(cert.subjectInfo(QSslCertificate::OrganizationalUnitName))));
    lines << tr("Country: %1").arg(notSpecified(escaped(cert.subjectInfo(QSslCertificate::CountryName))));
    msg += QStringLiteral("<p>") + lines.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");

    msg += QStringLiteral("<p>");
    // SHA-1 fingerprints are only of use for certificates made when they were still common.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), QTimeZone::utc())) {
        // The limit is exclusive: a certificate effective from 31 December 2015 gets this line,
        // one effective from midnight UTC on 1 January 2016 does not.
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1))
            + QStringLiteral("<br/>");
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256))
        + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512))
        + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(escaped(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    QStringList issuerLines;
    // Issuer fields go without the placeholder, so an empty one shows just its label.
    issuerLines << tr("Organization: %1").arg(escaped(cert.issuerInfo(QSslCertificate::Organization)));
    issuerLines << tr("Unit: %1").arg(escaped(cert.issuerInfo(QSslCertificate::OrganizationalUnitName)));
    issuerLines << tr("Country: %1").arg(escaped(cert.issuerInfo(QSslCertificate::CountryName)));
    msg += QStringLiteral("<p>") + issuerLines.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

// Reads the state of the box, not how the dialog was closed, which is why handleErrors checks the
// dialog's result as well.
bool SslErrorDialog::trustConnection()
{
    if (_allApproved) {
        return true;
    }
    const bool stat = _cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << stat;
    return stat;
}

} // namespace Quarn
