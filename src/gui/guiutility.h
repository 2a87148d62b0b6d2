#pragma once

#include "pinstate.h"
#include "utility.h"

#include <QString>
#include <QUrl>

#include <functional>

class QBoxLayout;
class QLabel;
class QWidget;

namespace Quarn {

// What the GUI's windows share for opening web pages and the mail program, for asking before virtual files are
// switched on, and for the availability texts of the folder menus.
namespace Utility {
// Opens a web page (http or https only; any other scheme is refused without starting anything). With a parent
// widget, a failure to start the browser is shown in a message box on it.
bool openBrowser(const QUrl &url, QWidget *errorWidgetParent = nullptr);
// Opens the mail program with a new message of the given subject and body.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent = nullptr);
// Asks whether virtual files may be switched on, as the best mode this machine has calls for: the cloud-files
// mode answers true at once, the experimental suffix mode asks in a window-modal box on the parent (the answer
// comes later), and without any virtual-file mode the answer is false at once.
void showVirtualFilesOptInDialog(QWidget *parent, const std::function<void(bool)> &callback);
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();
// The note of the question asked before a folder's sync connection (or an account with its folders) goes: what
// becomes of the files. With virtual files, the placeholders that hold no data go, and the question says so.
QString removalNote(bool withVirtualFiles);

// Markdown from the server (an assistant's answer) as rich text that is safe to show: raw HTML in it stays text,
// and pictures, which would load from wherever the text names, show as their address in brackets.
QString markdownAsSafeRichText(const QString &markdown);
// A label of a form built in code: plain text (never rich text), aligned to the top left, added to the layout.
QLabel *addPlainTextLabel(QWidget *parent, QBoxLayout *layout, const char *objectName, const QString &text);
} // namespace Utility

// The text shown when the system keeps the client from reaching the local network.
QString localNetworkPermissionMessage();

} // namespace Quarn
