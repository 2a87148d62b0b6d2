/*
 * Displays how an account's connection is encrypted, first through an icon and tool tip and then
 * through a menu built from the session data stored on the account. Control enters by two ways:
 * updateAccountState sets the look of the button and stores the account state, and the menu's
 * aboutToShow signal runs slotUpdateMenu, which reads that stored state again. For each
 * certificate of the chain, slotUpdateMenu calls makeCertificateMenu, which renders the details as
 * rich text inside a submenu. Everything built for one opening belongs to the one lasting menu and
 * is deleted at the start of the next opening.
 */
#include "sslbutton.h"

#include "account.h"
#include "theme.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

Q_LOGGING_CATEGORY(lcSsl, "brelmont.gui.ssl", QtInfoMsg)

namespace Quarn {

namespace {
// A certificate may carry several values for one attribute: two units "a" and "b" become "a;b". No
// values give an empty string, which the callers take as "not set".
QString joined(const QStringList &values)
{
    return values.join(QLatin1Char(';'));
}

// Plain hex, two digits per digest byte: 64 for SHA-256 and 40 for SHA-1. Layout for reading is
// left to the caller.
QString fingerprint(const QSslCertificate &certificate, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(certificate.digest(algorithm).toHex());
}
} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    // A press opens the menu at once; the button has no click action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setMenu(_menu);
    // The signal comes just before the menu appears, so entries added in the slot are already
    // there when it is drawn.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
}

SslButton::~SslButton() = default;

// Label and value go into the markup as they are, so the caller escapes them first; this also lets
// a value hold tags such as a line break. An empty value gives no row at all, which keeps absent
// attributes out of the table.
QString SslButton::detailsTableRow(const QString &label, const QString &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + label
        + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
}

// Compares names only and checks no signature; the result serves the submenu title. Attributes
// missing on both sides compare as equal.
bool SslButton::isSelfSignedCertificate(const QSslCertificate &certificate)
{
    return certificate.issuerInfo(QSslCertificate::CommonName) == certificate.subjectInfo(QSslCertificate::CommonName)
        && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
        == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
}

// The label, its action and the submenu are all created under the parent menu, but the submenu is
// only returned: the caller has to add it. The level sets nothing but the indentation of the
// title.
QMenu *SslButton::makeCertificateMenu(QMenu *parent, const QSslCertificate &certificate,
    const QList<QSslCertificate> &approvedCertificates, int level, const QList<QSslCertificate> &systemCaCertificates)
{
    const auto subject = [&certificate](QSslCertificate::SubjectInfo info) {
        return Utility::escape(joined(certificate.subjectInfo(info)));
    };

    QStringList alternativeNames;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (const auto kind : { QSsl::EmailEntry, QSsl::DnsEntry, QSsl::IpAddressEntry }) {
        alternativeNames += alternatives.values(kind);
    }
    // An issuer without a common name is shown by its organizational unit instead; the subject's
    // name below gets the same fallback.
    QString issuer = joined(certificate.issuerInfo(QSslCertificate::CommonName));
    if (issuer.isEmpty()) {
        issuer = joined(certificate.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const QString sha256 = fingerprint(certificate, QCryptographicHash::Sha256);
    // The 64 hex digits are split into two halves of 32, one per line. Each half is escaped on its
    // own because the break between them has to stay markup.
    const QString sha256Text
        = Utility::escape(Utility::formatFingerprint(sha256.left(sha256.size() / 2).toLatin1(), false))
        + QStringLiteral("<br/>")
        + Utility::escape(Utility::formatFingerprint(sha256.mid(sha256.size() / 2).toLatin1(), false));
    const QString sha1Text = Utility::escape(
        Utility::formatFingerprint(fingerprint(certificate, QCryptographicHash::Sha1).toLatin1(), false));

    QString details = QStringLiteral("<html><body>");
    details += QStringLiteral("<h3>") + tr("Certificate Details") + QStringLiteral("</h3><table>");
    details += detailsTableRow(tr("Common Name (CN):"), subject(QSslCertificate::CommonName));
    // Escaping comes before the spaces turn into line breaks; in the other order the break tags
    // themselves would be escaped and shown as text.
    details += detailsTableRow(tr("Subject Alternative Names:"),
        Utility::escape(alternativeNames.join(QLatin1Char(' '))).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += detailsTableRow(tr("Organization (O):"), subject(QSslCertificate::Organization));
    details += detailsTableRow(tr("Organizational Unit (OU):"), subject(QSslCertificate::OrganizationalUnitName));
    details += detailsTableRow(tr("State/Province:"), subject(QSslCertificate::StateOrProvinceName));
    details += detailsTableRow(tr("Country:"), subject(QSslCertificate::CountryName));
    details += detailsTableRow(tr("Serial:"), Utility::escape(QString::fromUtf8(certificate.serialNumber())));
    details += QStringLiteral("</table><h3>") + tr("Issuer") + QStringLiteral("</h3><table>");
    details += detailsTableRow(tr("Issuer:"), Utility::escape(issuer));
    details += detailsTableRow(
        tr("Issued on:"), Utility::escape(certificate.effectiveDate().date().toString(Qt::TextDate)));
    details
        += detailsTableRow(tr("Expires on:"), Utility::escape(certificate.expiryDate().date().toString(Qt::TextDate)));
    details += QStringLiteral("</table><h3>") + tr("Fingerprints") + QStringLiteral("</h3><table>");
    details += detailsTableRow(tr("SHA-256:"), sha256Text);
    details += detailsTableRow(tr("SHA-1:"), sha1Text);
    details += QStringLiteral("</table>");
    if (approvedCertificates.contains(certificate)) {
        details += QStringLiteral("<p><b>") + tr("Note:") + QStringLiteral("</b> ")
            + tr("This certificate was manually approved") + QStringLiteral("</p>");
    }
    details += QStringLiteral("</body></html>");

    QString name = joined(certificate.subjectInfo(QSslCertificate::CommonName));
    if (name.isEmpty()) {
        name = joined(certificate.subjectInfo(QSslCertificate::OrganizationalUnitName));
    }
    // Two spaces per level: level 0 starts at the edge, level 2 is indented by four spaces.
    QString title = QString(2 * level, QLatin1Char(' '));
    // Tested before the self-signed case, because root certificates in the system store are
    // normally self-signed and would otherwise all carry that suffix.
    if (systemCaCertificates.contains(certificate)) {
        title += name;
    } else if (isSelfSignedCertificate(certificate)) {
        title += tr("%1 (self-signed)").arg(name);
    } else {
        title += tr("%1").arg(name);
    }

    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    // Set explicitly so that Qt does not guess the format from the text.
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto *action = new QWidgetAction(parent);
    // The action takes ownership of the label, so deleting the action later deletes the label too.
    action->setDefaultWidget(label);
    auto *submenu = new QMenu(title, parent);
    submenu->addAction(action);
    return submenu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // Without a connected account the button hides and returns early, leaving the stored account
    // state as it was.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const auto account = accountState->account();
    // The URL scheme alone decides between the two looks; the cipher only supplies the wording of
    // the tool tip.
    if (account->url().scheme() == QStringLiteral("https")) {
        // Line icons drawn dark: turned light on a dark palette, so that the padlock shows there too.
        setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock-https.svg"), palette()));
        const QSslCipher cipher = account->_sessionCipher;
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock-broken.svg"), palette()));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();
    // The submenus of the last opening are the menu's children until now.
    const auto oldMenus = _menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(oldMenus);
    // These actions are children of the main menu but are shown in the submenus, so clear() does
    // not reach them. Without this step each opening would leave another set behind.
    const auto oldActions = _menu->findChildren<QWidgetAction *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(oldActions);

    // The guarded pointer is null before the first connected update and after the account state
    // has been destroyed; the menu then stays empty.
    if (!_accountState) {
        return;
    }
    const auto account = _accountState->account();
    // Information entries are disabled so that they can be read but not chosen.
    _menu->addAction(tr("Server version: %1").arg(account->serverVersion()))->setEnabled(false);
    if (account->isHttp2Supported()) {
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);
    }
    if (account->url().scheme() != QStringLiteral("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }

    const QSslCipher cipher = account->_sessionCipher;
    _menu
        ->addAction(QStringList { cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
            cipher.encryptionMethod() }
                        .join(QStringLiteral(", ")))
        ->setEnabled(false);
    // Only a missing ticket gets an entry; a recorded one adds nothing.
    if (account->_sessionTicket.isEmpty()) {
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);
    }

    QList<QSslCertificate> chain = account->_peerCertificateChain;
    // Has to return here, since taking the last element of the chain further down requires a list
    // that is not empty.
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    const auto systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> shortened;
    // The chain runs from the server's certificate towards the root and is cut after the first one
    // found in the system store. With server, intermediate and root, and the intermediate in the
    // store, server and intermediate remain.
    for (const auto &certificate : std::as_const(chain)) {
        shortened.append(certificate);
        if (systemCerts.contains(certificate)) {
            break;
        }
    }
    chain = shortened;
    // The system certificate named as the issuer of the chain's end, shown as its root; a name match only,
    // for display: trust was decided when the connection was made. A certificate shows once.
    const auto last = chain.constLast();
    for (const auto &candidate : systemCerts) {
        if (candidate.subjectInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && candidate.subjectInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            // When the chain already ends in a self-signed system root, that root matches its own
            // issuer name and must not be added twice.
            if (!chain.contains(candidate)) {
                chain.append(candidate);
            }
            break;
        }
    }

    int level = 0;
    // Walks backwards so that the root comes first: for server, intermediate and root, the root
    // gets level 0, the intermediate 1 and the server 2.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++level) {
        _menu->addMenu(makeCertificateMenu(_menu, *it, account->approvedCerts(), level, systemCerts));
    }
}

} // namespace Quarn
