#include "encryptionidentityprompt.h"

#include "account.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QLoggingCategory>

#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcEncryptionPrompt, "brelmont.gui.encryption.prompt", QtInfoMsg)

namespace {

// One question of any account at a time. A question that comes while another is open (its dialog runs an event
// loop, in which another account's set-up may go on) waits until that one is answered. The turn is handed back
// when the answer arrives, not when the asking function returns: the waiting question's loop runs inside the
// open one's, which returns only after it.
class Turns
{
public:
    static Turns &instance()
    {
        static Turns turns;
        return turns;
    }

    void take()
    {
        while (_busy) {
            QEventLoop wait;
            _waiting.append(&wait);
            wait.exec();
            _waiting.removeAll(&wait);
        }
        _busy = true;
    }

    void release()
    {
        _busy = false;
        for (auto &loop : std::as_const(_waiting)) {
            if (loop) {
                loop->quit();
            }
        }
    }

private:
    bool _busy = false;
    QList<QPointer<QEventLoop>> _waiting;
};

// Waits for the answer of a question that answers through a callback; a parent window that goes meanwhile
// counts as cancelled.
template<class Answer, class Ask> Answer askAndWait(QWidget *parent, Answer cancelled, Ask ask)
{
    Turns::instance().take();
    QEventLoop loop;
    bool answered = false;
    Answer answer = cancelled;
    const auto finish = [&](Answer given) {
        if (answered) {
            return;
        }
        answered = true;
        answer = std::move(given);
        Turns::instance().release();
        loop.quit();
    };
    QObject context;
    if (parent) {
        QObject::connect(parent, &QObject::destroyed, &context, [&] { finish(cancelled); });
    }
    ask(&context, [&](Answer given) { finish(std::move(given)); });
    if (!answered) {
        loop.exec();
    }
    return answer;
}

} // namespace

EncryptionIdentityPrompt::EncryptionIdentityPrompt(ParentWindow parentWindow)
    : _parentWindow(std::move(parentWindow))
{
}

EncryptionIdentityPrompt::~EncryptionIdentityPrompt() = default;

void EncryptionIdentityPrompt::install(Account &account, ParentWindow parentWindow)
{
    account.e2e()->setPrompt(std::make_unique<EncryptionIdentityPrompt>(std::move(parentWindow)));
}

QWidget *EncryptionIdentityPrompt::parentFor(QWidget *given) const
{
    if (given) {
        return given;
    }
    return _parentWindow ? _parentWindow() : nullptr;
}

std::optional<QString> EncryptionIdentityPrompt::askPassphrase(const QString &label, const QString &previousEntry)
{
    UserPrompt::PasswordQuestion question;
    question.title = QCoreApplication::translate("Quarn::ClientSideEncryption", "Enter E2E mnemonic");
    question.label = label;
    question.prefilled = previousEntry;
    // Twelve words from a list are no secret to hide from the one typing them: shown as typed, and a wrong try
    // comes back selected, to be typed over or mended.
    question.echoMode = QLineEdit::Normal;
    question.parent = parentFor(nullptr);
    qCInfo(lcEncryptionPrompt) << "Asking for the end-to-end encryption mnemonic";
    return askAndWait<std::optional<QString>>(question.parent, std::nullopt, [&question](QObject *context, auto done) {
        UserPrompt::askPassword(question, context, [done](std::optional<QString> typed) { done(typed); });
    });
}

std::optional<QString> EncryptionIdentityPrompt::askTokenPin(QWidget *parent)
{
    UserPrompt::PasswordQuestion question;
    question.title = QCoreApplication::translate("Quarn::ClientSideEncryption", "Input PIN code",
        "Please keep it short and shorter than \"Enter Certificate USB Token PIN:\"");
    question.label = QCoreApplication::translate("Quarn::ClientSideEncryption", "Enter Certificate USB Token PIN:");
    question.parent = parentFor(parent);
    qCInfo(lcEncryptionPrompt) << "Asking for the PIN of the hardware token";
    return askAndWait<std::optional<QString>>(question.parent, std::nullopt, [&question](QObject *context, auto done) {
        UserPrompt::askPassword(question, context, [done](std::optional<QString> typed) { done(typed); });
    });
}

void EncryptionIdentityPrompt::tellInvalidPin(QWidget *parent)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.title = QCoreApplication::translate("Quarn::ClientSideEncryption", "Invalid PIN. Login failed");
    question.text = QCoreApplication::translate("Quarn::ClientSideEncryption",
        "Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try again!");
    question.buttons = QMessageBox::Ok;
    question.parent = parentFor(parent);
    askAndWait<bool>(question.parent, false, [&question](QObject *context, auto done) {
        UserPrompt::askWithoutWaiting(question, {}, context, [done](QMessageBox::StandardButton) { done(true); });
    });
}

} // namespace Quarn
