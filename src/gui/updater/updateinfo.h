#pragma once

#include <QString>

class QDomElement;

namespace Quarn {

// What the update server says about the newest client: the "corvelclient" document.
class UpdateInfo
{
public:
    QString version() const { return _version; }
    void setVersion(const QString &version) { _version = version; }
    QString versionString() const { return _versionString; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }
    QString web() const { return _web; }
    void setWeb(const QString &web) { _web = web; }
    QString downloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }

    // An empty record, with ok false, when the text is no XML or its root is not "corvelclient".
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

} // namespace Quarn
