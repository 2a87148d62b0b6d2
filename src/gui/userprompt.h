#pragma once

#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace Quarn {

// Every question and message box of the GUI core goes through here, so that a test can answer it. Without an
// answerer a modal message box asks the user.
class UserPrompt
{
public:
    struct Question
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QPointer<QWidget> parent;
        // Labels of the buttons in place of their standard texts.
        QHash<QMessageBox::StandardButton, QString> buttonTexts;
        // Shown below the text, in the same format.
        QString informativeText;
        // PlainText for texts that hold what a server or a file name says.
        Qt::TextFormat textFormat = Qt::AutoText;
    };
    // A button with a text of its own; it stands for the answer given with it.
    struct Button
    {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        QMessageBox::StandardButton answer = QMessageBox::Ok;
    };
    // NoButton stands for a box closed without a choice.
    using Answerer = std::function<QMessageBox::StandardButton(const Question &)>;

    // Asks and waits for the answer.
    static QMessageBox::StandardButton ask(const Question &question);
    // The box that ask shows for the question, not shown yet.
    static std::unique_ptr<QMessageBox> messageBox(const Question &question);
    // Shows the box, kept above other windows, without waiting; the buttons follow the standard ones. onAnswer runs
    // once when it is finished, also when it was closed without a choice (NoButton). The box goes away with the
    // context object; onAnswer then never runs.
    static void askWithoutWaiting(const Question &question, const QList<Button> &buttons, QObject *context,
        std::function<void(QMessageBox::StandardButton)> onAnswer);
    // A message with an OK button.
    static void warn(QWidget *parent, const QString &title, const QString &text);

    // Tests answer every question from now on; an empty answerer brings back the message boxes.
    static void setAnswerer(Answerer answerer);

    // A password asked in a dialog that does not block: `label` is rich text made by the caller (every value in it
    // escaped), its links open in the browser; the field starts with `prefilled`.
    struct PasswordQuestion
    {
        QString title;
        QString label;
        QString prefilled;
        // How the field shows what is typed; the prefilled text starts selected.
        QLineEdit::EchoMode echoMode = QLineEdit::Password;
        // The window the dialog belongs to (modal to it); none for a window of its own.
        QPointer<QWidget> parent = nullptr;
    };
    // The typed password, or none when the dialog was cancelled.
    using PasswordAnswer = std::function<void(std::optional<QString>)>;
    using PasswordAnswerer = std::function<std::optional<QString>(const PasswordQuestion &)>;
    // Opens the dialog and returns; `done` follows once it is answered (with an answerer: from the event loop).
    static void askPassword(const PasswordQuestion &question, QObject *context, PasswordAnswer done);
    static void setPasswordAnswerer(PasswordAnswerer answerer);
};

} // namespace Quarn
