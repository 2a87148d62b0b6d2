#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QQuickWindow;

namespace Quarn {

class AccountState;

// The open file details windows, one per local path, loaded into the tray's engine. A window asked for again
// comes to the front instead of opening twice; either way it then shows the tab asked for.
class FileDetailsWindows : public QObject
{
    Q_OBJECT
public:
    // The tray's page numbers of the window's tabs.
    enum FileDetailsPage {
        Activity = 0,
        Sharing = 1,
    };
    Q_ENUM(FileDetailsPage)

    using QObject::QObject;
    ~FileDetailsWindows() override;

    static FileDetailsWindows *instance();

    // Opens or raises the window of the path; null when the tray has no engine or the window did not load.
    QQuickWindow *show(AccountState *accountState, const QString &localPath, FileDetailsPage page);
    [[nodiscard]] QList<QQuickWindow *> windows() const;

Q_SIGNALS:
    // The window of fileLocalPath switches to the page.
    void showFileDetailsPage(const QString &fileLocalPath, int page);

private:
    QList<QPointer<QQuickWindow>> _windows;
};

} // namespace Quarn
