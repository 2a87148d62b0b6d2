#pragma once

// Stands in for the desktop's browser, mail program and file manager: the URLs the program hands to the desktop
// for the schemes it took, in the order they came. It gives the schemes back to the desktop when it goes.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    explicit OpenedUrls(const QStringList &schemes = {})
    {
        for (const auto &scheme : schemes) {
            take(scheme);
        }
    }
    ~OpenedUrls() override { release(); }

    // The URLs of the scheme come here from now on.
    void take(const QString &scheme)
    {
        if (!_schemes.contains(scheme)) {
            _schemes.append(scheme);
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    // Every scheme taken goes back to the desktop.
    void release()
    {
        for (const auto &scheme : std::as_const(_schemes)) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
        _schemes.clear();
    }

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList _schemes;
};
