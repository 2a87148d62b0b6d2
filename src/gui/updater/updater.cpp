#include "updater.h"

#include "checkonlyupdater.h"
#include "configfile.h"
#include "theme.h"
#include "vorlanversion.h"

#include <QLoggingCategory>
#include <QSysInfo>

#include <cstdio>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUpdater, "brelmont.gui.updater", QtInfoMsg)

namespace {
Updater *processUpdater = nullptr;

QString platformWord()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QStringLiteral("stranger");
#endif
}
} // namespace

bool Updater::isBuiltIn()
{
#if VORLAN_WITH_UPDATER
    return true;
#else
    return false;
#endif
}

Updater *Updater::instance()
{
    if (!processUpdater) {
        processUpdater = create();
    }
    return processUpdater;
}

Updater *Updater::create()
{
    if (!isBuiltIn()) {
        qCInfo(lcUpdater) << "This build has no updater";
        return nullptr;
    }
    const QUrl url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    return new CheckOnlyUpdater(url);
}

QUrl Updater::updateUrl()
{
    return updateUrl(QUrl(Theme::instance()->updateCheckUrl()));
}

QUrl Updater::updateUrl(const QUrl &base)
{
    if (!base.isValid() || base.host(QUrl::FullyDecoded) == QLatin1String(".")) {
        return {};
    }
    // The answer decides what the user is sent to: it must come from the server the branding names.
    if (base.scheme() != QLatin1String("https") || base.host().isEmpty()) {
        qCWarning(lcUpdater) << "Update checks need an https address, not" << base.toDisplayString();
        return {};
    }
    QUrl url = base;
    auto query = updateQuery();
    query.addQueryItem(QStringLiteral("msi"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

QUrlQuery Updater::updateQuery()
{
    QUrlQuery query;
    const QString description = systemDescription();
    if (!description.isEmpty()) {
        query.addQueryItem(QStringLiteral("client"), description);
    }
    query.addQueryItem(QStringLiteral("version"), installedVersion());
    query.addQueryItem(QStringLiteral("platform"), platformWord());
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), Theme::instance()->appName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), Theme::instance()->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

QString Updater::systemDescription()
{
    // The query already carries the system's name and versions.
    return {};
}

QString Updater::installedVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(VORLAN_VERSION_MAJOR)
        .arg(VORLAN_VERSION_MINOR)
        .arg(VORLAN_VERSION_PATCH)
        .arg(VORLAN_VERSION_BUILD);
}

qint64 Updater::installedVersionNumber()
{
    return packVersion(VORLAN_VERSION_MAJOR, VORLAN_VERSION_MINOR, VORLAN_VERSION_PATCH, VORLAN_VERSION_BUILD);
}

qint64 Updater::versionNumber(const QString &version)
{
    if (version.isEmpty()) {
        return 0;
    }
    const QByteArray text = version.toLatin1();
    int parts[4] = { 0, 0, 0, 0 };
    std::sscanf(text.constData(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    return packVersion(parts[0], parts[1], parts[2], parts[3]);
}

qint64 Updater::packVersion(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    // Unsigned shifts: a part wider than its field spills into the part above it, without overflow.
    const auto u = [](qint64 value) { return static_cast<quint64>(value); };
    return static_cast<qint64>((((u(major) << 8) | u(minor)) << 8 | u(patch)) << 40 | u(build));
}

} // namespace Quarn
