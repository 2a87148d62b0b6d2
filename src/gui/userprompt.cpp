#include "userprompt.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace Quarn {

namespace {
    UserPrompt::Answerer &answerer()
    {
        static UserPrompt::Answerer instance;
        return instance;
    }

    UserPrompt::PasswordAnswerer &passwordAnswerer()
    {
        static UserPrompt::PasswordAnswerer instance;
        return instance;
    }
} // namespace

QMessageBox::StandardButton UserPrompt::ask(const Question &question)
{
    if (answerer()) {
        return answerer()(question);
    }
    QMessageBox box(question.icon, question.title, question.text, question.buttons, question.parent);
    if (question.defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(question.defaultButton);
    }
    box.exec();
    // A box closed by its frame without an escape button reports no button.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
}

void UserPrompt::warn(QWidget *parent, const QString &title, const QString &text)
{
    ask({ QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton, parent });
}

void UserPrompt::setAnswerer(Answerer newAnswerer)
{
    answerer() = std::move(newAnswerer);
}

void UserPrompt::askPassword(const PasswordQuestion &question, QObject *context, PasswordAnswer done)
{
    if (passwordAnswerer()) {
        QTimer::singleShot(0, context, [question, done = std::move(done)] { done(passwordAnswerer()(question)); });
        return;
    }
    auto dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(question.title);
    dialog->setLabelText(question.label);
    dialog->setTextValue(question.prefilled);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    QObject::connect(dialog, &QDialog::finished, context, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? std::optional<QString>(dialog->textValue()) : std::nullopt);
    });
    dialog->open();
}

void UserPrompt::setPasswordAnswerer(PasswordAnswerer newAnswerer)
{
    passwordAnswerer() = std::move(newAnswerer);
}

} // namespace Quarn
