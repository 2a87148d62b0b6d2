#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

namespace Quarn {

// The update check and its announcements.
Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// The process-wide update checker. Builds without the updater (VORLAN_WITH_UPDATER off), and brandings without
// a usable update address, have none: instance() is null then and callers skip every update function.
class Updater : public QObject
{
    Q_OBJECT
public:
    // Created on first use and kept until the process ends; null while no updater can be made.
    static Updater *instance();

    // The complete update-check address: the branding's update server with the query of updateQuery.
    // Empty when the branding switches updates off (host ".") or the address is not an https URL.
    static QUrl updateUrl();
    // The same for a given server address.
    static QUrl updateUrl(const QUrl &base);
    static QUrlQuery updateQuery();
    static QString systemDescription();

    // The running client's version as "major.minor.patch.build", and packed.
    static QString installedVersion();
    static qint64 installedVersionNumber();
    // Up to four dot-separated numbers; parts that are not read count as 0.
    static qint64 versionNumber(const QString &version);
    static qint64 packVersion(qint64 major, qint64 minor, qint64 patch, qint64 build);

    // Whether this build carries the updater at all.
    static bool isBuiltIn();

    virtual void checkForUpdate() = 0;
    virtual void backgroundCheckForUpdate() = 0;
    // Start-up hook, called once before the event loop runs. False: start-up goes on.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;

private:
    static Updater *create();
};

} // namespace Quarn
