#include "userprompt.h"

#include <QPushButton>

namespace Quarn {

namespace {
    UserPrompt::Answerer &answerer()
    {
        static UserPrompt::Answerer instance;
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
    for (auto it = question.buttonTexts.cbegin(); it != question.buttonTexts.cend(); ++it) {
        if (auto *button = box.button(it.key())) {
            button->setText(it.value());
        }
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

} // namespace Quarn
