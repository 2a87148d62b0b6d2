/*
 * Turns stored proxy settings into Qt proxies. The global settings file decides the
 * application-wide proxy, while an account's own settings yield a proxy value that is returned and
 * not installed. The system's proxy for a URL is looked up in a runnable on the global thread pool
 * and comes back as a signal. Two further methods copy the proxy keys from another settings object
 * into the configuration and remove them from the configuration file.
 */
#include "clientproxy.h"

#include "account.h"
#include "configfile.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace Quarn {

Q_LOGGING_CATEGORY(lcClientProxy, "brelmont.sync.clientproxy", QtInfoMsg)

namespace {
// Leaves the type open: the caller sets it afterwards. An empty host name gives a default proxy,
// and user and password are filled in only when the settings ask for authentication.
QNetworkProxy proxyFromConfig(const ConfigFile &cfg)
{
    QNetworkProxy proxy;
    if (cfg.proxyHostName().isEmpty()) {
        return {};
    }
    proxy.setHostName(cfg.proxyHostName());
    proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
    if (cfg.proxyNeedsAuth()) {
        proxy.setUser(cfg.proxyUser());
        proxy.setPassword(cfg.proxyPassword());
    }
    return proxy;
}

void setApplicationProxy(const QNetworkProxy &proxy)
{
    // Drops a system proxy factory that may be installed, so that the proxy set next answers the
    // application's queries.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}
} // namespace

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    const ConfigFile cfg;
    // Without settings the system proxy is the default.
    if (cfg.exists()) {
        return cfg.proxyType() == QNetworkProxy::DefaultProxy;
    }
    return true;
}

QNetworkProxy ClientProxy::accountProxy(const Account &account)
{
    switch (account.proxyType()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy: {
        QNetworkProxy proxy(
            account.proxyType(), account.proxyHostName(), static_cast<quint16>(account.proxyPort()));
        if (account.proxyNeedsAuth()) {
            proxy.setUser(account.proxyUser());
            proxy.setPassword(account.proxyPassword());
        }
        return proxy;
    }
    case QNetworkProxy::DefaultProxy:
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    default:
        // "No proxy" (and a type no account stores) goes direct, never through a proxy of the system.
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    // Reached only by a number outside the enum. The switch has no default case, so a compiler can
    // warn when Qt adds a type.
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QLatin1String(proxyTypeToCStr(proxy.type())), proxy.hostName(), QString::number(proxy.port()));
}

void ClientProxy::setupQtProxyFromConfig()
{
    const ConfigFile cfg;
    // Without a settings file this value stays and the system's proxy is used.
    auto proxyType = static_cast<int>(QNetworkProxy::DefaultProxy);
    QNetworkProxy proxy;

    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        proxy = proxyFromConfig(cfg);
    }

    switch (proxyType) {
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        // The query names a protocol but no host, so the answer is the system's general proxy for
        // http and not one chosen for a certain server.
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // The system's own answer: the factory would repeat an application proxy set earlier.
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        setApplicationProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        setApplicationProxy(proxy);
        break;
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        setApplicationProxy(proxy);
        break;
    // Other types, such as the caching ones, leave the current application proxy as it is.
    default:
        break;
    }
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // The type key stands for the whole group: without it nothing is written and the present
    // configuration stays. Other missing keys are taken as empty text, 0 or false.
    if (!settings.contains(QLatin1String(proxyTypeC))) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    ConfigFile cfg;
    cfg.setProxyType(settings.value(QLatin1String(proxyTypeC)).toInt(),
        settings.value(QLatin1String(proxyHostC)).toString(), settings.value(QLatin1String(proxyPortC)).toInt(),
        settings.value(QLatin1String(proxyNeedsAuthC)).toBool(), settings.value(QLatin1String(proxyUserC)).toString(),
        settings.value(QLatin1String(proxyPassC)).toString());
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (const auto key : { proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC }) {
        settings.remove(QLatin1String(key));
    }
    // Writes the removal to the file now instead of at some later moment.
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot)
{
    auto runnable = new SystemProxyRunnable(url);
    // Connected before the start: a pool thread may finish the query at once, and a result emitted
    // earlier would reach nobody.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), receiver, slot);
    QThreadPool::globalInstance()->start(runnable);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    // The result crosses threads in a queued call, for which Qt must know the type by name to copy
    // the argument. So this comes before the signals below.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    if (proxies.isEmpty()) {
        Q_EMIT systemProxyLookedUp(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        Q_EMIT systemProxyLookedUp(proxies.first());
    }
}

} // namespace Quarn
