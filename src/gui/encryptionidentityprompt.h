#pragma once

#include "clientsideencryption.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace Quarn {

class Account;

// The desktop's answers to the questions of an account's end-to-end encryption identity: the passphrase (the
// mnemonic) that unlocks a key set up on another device, and the PIN of a hardware token. Each question is a
// dialog modal to the settings window when it is open (or to the window the identity names); the questions of
// every account are asked one after the other, never two dialogs at once. A question waits for its answer in an
// event loop of its own, as the identity expects.
class EncryptionIdentityPrompt : public ClientSideEncryptionPrompt
{
public:
    // The window the questions belong to, asked anew for each question; none when there is no such window.
    using ParentWindow = std::function<QWidget *()>;

    explicit EncryptionIdentityPrompt(ParentWindow parentWindow = {});
    ~EncryptionIdentityPrompt() override;

    std::optional<QString> askPassphrase(const QString &label, const QString &previousEntry) override;
    std::optional<QString> askTokenPin(QWidget *parent) override;
    void tellInvalidPin(QWidget *parent) override;

    // Gives the account's identity this prompt (the program does so for every account it shows).
    static void install(Account &account, ParentWindow parentWindow);

private:
    [[nodiscard]] QWidget *parentFor(QWidget *given) const;

    ParentWindow _parentWindow;
};

} // namespace Quarn
