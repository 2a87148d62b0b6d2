#pragma once

// A shared test helper: answers every message box of the GUI core with a chosen button and keeps what was asked.

#include "userprompt.h"

#include <QList>

class PromptAnswers
{
public:
    PromptAnswers()
    {
        Quarn::UserPrompt::setAnswerer([this](const Quarn::UserPrompt::Question &question) {
            asked.append(question);
            return answer;
        });
    }
    ~PromptAnswers() { Quarn::UserPrompt::setAnswerer({}); }
    Q_DISABLE_COPY_MOVE(PromptAnswers)

    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QList<Quarn::UserPrompt::Question> asked;
};
