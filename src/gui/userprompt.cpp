#include "userprompt.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

void applyTexts(QMessageBox &box, const UserPrompt::Question &question)
{
    box.setTextFormat(question.textFormat);
    box.setInformativeText(question.informativeText);
    // The box gives its informative text no format of its own.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(question.textFormat);
    }
}
} // namespace

QMessageBox::StandardButton UserPrompt::ask(const Question &question)
{
    if (answerer()) {
        return answerer()(question);
    }
    const auto box = messageBox(question);
    box->exec();
    // A box closed by its frame without an escape button reports no button.
    return box->clickedButton() ? box->standardButton(box->clickedButton()) : QMessageBox::NoButton;
}

std::unique_ptr<QMessageBox> UserPrompt::messageBox(const Question &question)
{
    auto box = std::make_unique<QMessageBox>(
        question.icon, question.title, question.text, question.buttons, question.parent);
    applyTexts(*box, question);
    if (question.defaultButton != QMessageBox::NoButton) {
        box->setDefaultButton(question.defaultButton);
    }
    for (auto it = question.buttonTexts.cbegin(); it != question.buttonTexts.cend(); ++it) {
        if (auto *button = box->button(it.key())) {
            button->setText(it.value());
        }
    }
    return box;
}

void UserPrompt::askWithoutWaiting(const Question &question, const QList<Button> &buttons, QObject *context,
    std::function<void(QMessageBox::StandardButton)> onAnswer)
{
    if (answerer()) {
        // Answered from the event loop, as a real box would be.
        QTimer::singleShot(0, context, [question, onAnswer = std::move(onAnswer)] { onAnswer(answerer()(question)); });
        return;
    }
    auto *box = messageBox(question).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    QList<std::pair<QAbstractButton *, QMessageBox::StandardButton>> custom;
    for (const auto &button : buttons) {
        custom.append({ box->addButton(button.text, button.role), button.answer });
    }
    QObject::connect(box, &QMessageBox::finished, context, [box, custom, onAnswer = std::move(onAnswer)] {
        auto *clicked = box->clickedButton();
        auto answer = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
        for (const auto &[button, buttonAnswer] : custom) {
            if (button == clicked) {
                answer = buttonAnswer;
            }
        }
        onAnswer(answer);
    });
    QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    box->show();
}

void UserPrompt::warn(QWidget *parent, const QString &title, const QString &text)
{
    Question question;
    question.icon = QMessageBox::Warning;
    question.title = title;
    question.text = text;
    question.parent = parent;
    ask(question);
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
    auto dialog = new QInputDialog(question.parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(question.title);
    dialog->setLabelText(question.label);
    dialog->setTextValue(question.prefilled);
    dialog->setTextEchoMode(question.echoMode);
    if (auto field = dialog->findChild<QLineEdit *>()) {
        field->selectAll();
    }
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
