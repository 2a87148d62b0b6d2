/*
 * Opens web pages and mail messages through the desktop's handlers, decides how the user is asked
 * about virtual files, and builds texts and labels for the GUI. The opt-in question picks its path
 * from the best mode available and answers through a callback, which may run before the call
 * returns or after the user closes a box. Server markdown is parsed into a text document, stripped
 * of its pictures and returned as HTML. The functions keep no state between calls.
 */
#include "guiutility.h"

#include "vfs.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrlQuery>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcGuiUtility, "brelmont.gui.utility", QtInfoMsg)

// The suffix mode's experimental placeholders are switched on only after the user said so in this box.
void askForSuffixMode(QWidget *parent, const std::function<void(bool)> &callback)
{
    // Lives on the heap because open() returns at once and the box has to outlast this function;
    // both handlers release it with deleteLater().
    auto *box
        = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Enable experimental feature?"),
            QCoreApplication::translate("utility",
                "When the \"virtual files\" mode is enabled no files will be downloaded initially. "
                "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
                "The contents can be downloaded by running these files or by using their context menu."
                "\n\n"
                "The virtual files mode is mutually exclusive with selective sync. "
                "Currently unselected folders will be translated to online-only folders "
                "and your selective sync settings will be reset."
                "\n\n"
                "Switching to this mode will abort any currently running synchronization."
                "\n\n"
                "This is a new, experimental mode. If you decide to use it, please report any "
                "issues that come up.")
                .arg(QStringLiteral(".Vorlan_virtual")),
            QMessageBox::NoButton, parent);
    // Kept so that the accepted handler can compare it with the button that was clicked.
    auto *acceptButton = box->addButton(
        QCoreApplication::translate("utility", "Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    box->addButton(QCoreApplication::translate("utility", "Stay safe"), QMessageBox::RejectRole);
    // Without a parent the connections live as long as the box.
    QObject *context = parent ? static_cast<QObject *>(parent) : box;
    // The callback is copied into the handlers, since the caller's reference may be gone when the
    // user answers. If the parent is destroyed first, the box goes with it and no answer is given.
    QObject::connect(box, &QMessageBox::accepted, context, [box, callback, acceptButton] {
        callback(box->clickedButton() == acceptButton);
        box->deleteLater();
    });
    // Closing the box with Escape also lands here, because the only button with the reject role
    // serves as the escape button, so dismissing counts as no.
    QObject::connect(box, &QMessageBox::rejected, context, [box, callback] {
        callback(false);
        box->deleteLater();
    });
    box->open();
}
} // namespace

bool Utility::openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    // An empty URL is invalid too and stops here. Refused URLs are only logged; the message box
    // further down is for a launch that failed.
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }
    // The desktop service would pass other schemes to whatever program is registered for them, so
    // a "file:" URL, for example, must be refused before the call.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }
    // Success means that the system took the request, not that the page loaded.
    if (QDesktopServices::openUrl(url))
        return true;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QCoreApplication::translate("utility", "Could not open browser"),
            QCoreApplication::translate("utility",
                "There was an error when launching the browser to go to URL %1. Maybe no default browser is "
                "configured?")
                .arg(url.toString()));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent)
{
    // Item by item, so that "&" and "=" inside a value stay part of it.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    query.addQueryItem(QStringLiteral("body"), body);
    // No recipient is set, so the user fills it in within the mail program.
    QUrl url(QStringLiteral("mailto:"));
    url.setQuery(query);
    if (QDesktopServices::openUrl(url))
        return true;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QCoreApplication::translate("utility", "Could not open email client"),
            QCoreApplication::translate("utility",
                "There was an error when launching the email client to create a new message. Maybe no default "
                "email client is configured?"));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

void Utility::showVirtualFilesOptInDialog(QWidget *parent, const std::function<void(bool)> &callback)
{
    // The switch has no default label, so a compiler can warn when a new mode is added to the
    // enumeration without a case here.
    switch (bestAvailableVfsMode()) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::WithSuffix:
        askForSuffixMode(parent, callback);
        return;
    case Vfs::Off:
    case Vfs::XAttr:
        // No plug-in that could take the folder over (there is no extended-attribute plug-in): nothing to switch on.
        qCWarning(lcGuiUtility) << "No virtual files mode is available; virtual files stay off";
        callback(false);
        return;
    }
    // Reached only with a value outside the listed modes; the caller still gets its answer.
    callback(false);
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    // Items that are all dehydrated and items pinned online-only share one text, which is also the
    // fallback for an unlisted value.
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    return QCoreApplication::translate("utility", "Available online only");
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

// Both texts contain HTML tags, so the widget showing them has to interpret rich text.
QString Utility::removalNote(bool withVirtualFiles)
{
    if (!withVirtualFiles) {
        return QCoreApplication::translate("utility", "<p><b>Note:</b> This will <b>not</b> delete any files.</p>");
    }
    return QCoreApplication::translate("utility",
        "<p><b>Note:</b> Files that were downloaded stay on this computer. Virtual files that were not downloaded "
        "are removed from this computer; they stay on the server.</p>");
}

QString localNetworkPermissionMessage()
{
    // The context string is part of the key under which the translation is found, so changing it
    // loses existing translations.
    return QCoreApplication::translate(
        "LocalNetworkPermission", "Local Network access is disabled. Enable it to connect to the server.");
}

QString Utility::markdownAsSafeRichText(const QString &markdown)
{
    QTextDocument document;
    // Without the no-HTML flag, tags inside the markdown would be parsed as markup.
    document.setMarkdown(markdown,
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    // (position, address) of every picture, replaced from the end so that the positions before stay right
    QList<std::pair<int, QString>> pictures;
    // Positions are collected first and the edits made afterwards, because changing the document
    // during the walk would disturb the block and fragment iterators.
    for (auto block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
                // A picture takes one character in the document, and neighbouring pictures with
                // the same format can share a fragment, so a fragment of length 2 stands for two
                // pictures.
                for (int i = 0; i < fragment.length(); ++i) {
                    pictures.append({ fragment.position() + i, fragment.charFormat().toImageFormat().name() });
                }
            }
        }
    }
    // With pictures at 3 and 10, replacing the one at 3 by "[a.png]" first would put seven
    // characters in place of one and move the other to 16; going backwards leaves 3 valid.
    for (auto it = pictures.crbegin(); it != pictures.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
        // The fresh character format matters: text inserted with the picture's format would still
        // be treated as a picture.
        cursor.insertText(QLatin1Char('[') + it->second + QLatin1Char(']'), QTextCharFormat());
    }
    return document.toHtml();
}

QLabel *Utility::addPlainTextLabel(QWidget *parent, QBoxLayout *layout, const char *objectName, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // A QLabel guesses the format by default and would render text that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    return label;
}

} // namespace Quarn
