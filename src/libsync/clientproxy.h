#pragma once

#include "vorlansynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

class QSettings;

namespace Quarn {

class Account;

// Makes the global proxy of the settings file the application-wide proxy, moves proxy settings between
// settings files, and looks up the system's proxy for a URL off the caller's thread.
class VORLANSYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    static constexpr char proxyTypeC[] = "Proxy/type";
    static constexpr char proxyHostC[] = "Proxy/host";
    static constexpr char proxyPortC[] = "Proxy/port";
    static constexpr char proxyUserC[] = "Proxy/user";
    static constexpr char proxyPassC[] = "Proxy/pass";
    static constexpr char proxyNeedsAuthC[] = "Proxy/needsAuth";

    explicit ClientProxy(QObject *parent = nullptr);

    static bool isUsingSystemDefault();
    // The proxy an account's own choice names for its requests: its manual proxy (HTTP or SOCKS5, with its
    // credentials), no proxy, or, for the system's proxy, a proxy of type DefaultProxy: the caller looks the
    // system's proxy up for the account's URL (lookupSystemProxyAsync). The global setting does not count: each
    // account holds its own.
    static QNetworkProxy accountProxy(const Account &account);
    // slot takes one QNetworkProxy; it is called queued on the receiver's thread.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot);
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);

public Q_SLOTS:
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    void cleanupGlobalNetworkConfiguration();
};

// The system proxy query for one URL, run on the global thread pool (which deletes it afterwards).
class VORLANSYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

Q_SIGNALS:
    void systemProxyLookedUp(const QNetworkProxy &url);

private:
    QUrl _url;
};

} // namespace Quarn
