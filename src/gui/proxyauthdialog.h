#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace Quarn {

// Asks for the user name and password of a proxy that demands them; stores nothing itself.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    // Shown as plain text.
    void setProxyAddress(const QString &address);
    [[nodiscard]] QString username() const;
    [[nodiscard]] QString password() const;
    // Empties both fields and puts the focus into the user name.
    void reset();

private:
    QLabel *_proxyAddress = nullptr;
    QLineEdit *_usernameEdit = nullptr;
    QLineEdit *_passwordEdit = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;
};

} // namespace Quarn
