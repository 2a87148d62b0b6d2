#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace Quarn {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ProxyAuthDialog"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWindowTitle(tr("Proxy authentication required"));

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto *label = new QLabel(tr("The proxy server needs a username and password."), this);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(label, 0, 0, 1, 2);

    auto *proxyLabel = new QLabel(tr("Proxy:"), this);
    proxyLabel->setObjectName(QStringLiteral("label_4"));
    grid->addWidget(proxyLabel, 2, 0);
    _proxyAddress = new QLabel(QStringLiteral("TextLabel"), this);
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    _proxyAddress->setTextFormat(Qt::PlainText);
    grid->addWidget(_proxyAddress, 2, 1);

    auto *userLabel = new QLabel(tr("Username:"), this);
    userLabel->setObjectName(QStringLiteral("label_2"));
    grid->addWidget(userLabel, 3, 0);
    _usernameEdit = new QLineEdit(this);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    grid->addWidget(_usernameEdit, 3, 1);

    auto *passwordLabel = new QLabel(tr("Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("label_3"));
    grid->addWidget(passwordLabel, 4, 0);
    _passwordEdit = new QLineEdit(this);
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(_passwordEdit, 4, 1);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(_buttonBox, 5, 0, 1, 2);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    _usernameEdit->setFocus(Qt::OtherFocusReason);
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace Quarn
