#pragma once

// A private Apache httpd with mod_dav on a loopback port, in a temporary folder of its own: a WebDAV server that
// nobody here wrote, to measure a transfer against beside the test server. It serves the folder of one user at the
// path the client uses ("/remote.php/dav/files/<user>/"), without authentication (what a client sends for it is
// ignored). Apache answers a PUT without an ETag, which the client takes for a file not stored: this one adds one to
// its PUT answers. Only when Debian's apache2 is installed; available() says so.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchTree {

class ApacheDav
{
public:
    static QString program() { return QStringLiteral("/usr/sbin/apache2"); }
    static QString modules() { return QStringLiteral("/usr/lib/apache2/modules"); }

    static bool available()
    {
        const QFileInfo apache(program());
        return apache.isExecutable() && QFileInfo::exists(modules() + QStringLiteral("/mod_dav_fs.so"))
            && QFileInfo::exists(modules() + QStringLiteral("/mod_mpm_event.so"))
            && QFileInfo::exists(modules() + QStringLiteral("/mod_headers.so"));
    }

    explicit ApacheDav(const QString &user)
        : _user(user)
    {
    }

    ~ApacheDav()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(10000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
        }
    }

    ApacheDav(const ApacheDav &) = delete;
    ApacheDav &operator=(const ApacheDav &) = delete;

    bool start(QString *error)
    {
        if (!_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const int port = freeLoopbackPort();
        if (port <= 0) {
            *error = QStringLiteral("no free port");
            return false;
        }
        if (!QDir().mkpath(filesDir())) {
            *error = QStringLiteral("cannot make %1").arg(filesDir());
            return false;
        }
        // Started as root, Apache serves as nobody: its folders are open to it.
        for (QString path = filesDir(); path.startsWith(_dir.path()); path = QFileInfo(path).path()) {
            ::chmod(QFile::encodeName(path).constData(), 0777);
        }
        const QString root = _dir.path();
        const QString config
            = QStringLiteral("ServerRoot \"%1\"\n"
                             "ServerName localhost\n"
                             "Listen 127.0.0.1:%2\n"
                             "PidFile \"%1/httpd.pid\"\n"
                             "ErrorLog \"%1/error.log\"\n"
                             "LogFormat \"%m %>s %D\" timed\n"
                             "CustomLog \"%1/access.log\" timed\n"
                             "User nobody\n"
                             "Group nogroup\n"
                             "LoadModule mpm_event_module %3/mod_mpm_event.so\n"
                             "LoadModule authz_core_module %3/mod_authz_core.so\n"
                             "LoadModule headers_module %3/mod_headers.so\n"
                             "LoadModule dav_module %3/mod_dav.so\n"
                             "LoadModule dav_fs_module %3/mod_dav_fs.so\n"
                             "DAVLockDB \"%1/davlock\"\n"
                             "DocumentRoot \"%1/www\"\n"
                             "LimitRequestBody 0\n"
                             "Timeout 600\n"
                             "KeepAliveTimeout 30\n"
                             "<Directory \"%1/www\">\n"
                             "  Dav On\n"
                             "  Require all granted\n"
                             "  Header always set ETag \"\\\"put-%t\\\"\" \"expr=%{REQUEST_METHOD} == 'PUT'\"\n"
                             "</Directory>\n")
                  .arg(root)
                  .arg(port)
                  .arg(modules());
        QFile file(root + QStringLiteral("/httpd.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            *error = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
        file.close();
        ::chmod(QFile::encodeName(root).constData(), 0777);

        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(program(), { QStringLiteral("-f"), file.fileName(), QStringLiteral("-DFOREGROUND") });
        if (!_process.waitForStarted(10000)) {
            *error = QStringLiteral("cannot start %1").arg(program());
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (!accepts(port)) {
            if (_process.state() == QProcess::NotRunning || timer.elapsed() > 20000) {
                QFile log(root + QStringLiteral("/error.log"));
                log.open(QIODevice::ReadOnly);
                *error = QStringLiteral("Apache did not start: %1").arg(QString::fromUtf8(log.readAll()).trimmed());
                return false;
            }
            QThread::msleep(20);
        }
        _url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        return true;
    }

    // where the client's account points
    QUrl url() const { return _url; }

    // the user's WebDAV folder, with a trailing slash
    QUrl davUrl() const
    {
        QUrl url = _url;
        url.setPath(QStringLiteral("/remote.php/dav/files/") + _user + QLatin1Char('/'));
        return url;
    }

    // The seconds Apache took for the last request of that method it logged, from its first byte to its answer.
    std::optional<double> lastRequestSeconds(const QByteArray &method) const
    {
        QFile log(_dir.path() + QStringLiteral("/access.log"));
        if (!log.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        std::optional<double> seconds;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const auto fields = line.split(' ');
            if (fields.size() == 3 && fields[0] == method) {
                seconds = fields[2].toLongLong() / 1e6;
            }
        }
        return seconds;
    }

    // the same folder on the disk
    QString filesDir() const { return _dir.path() + QStringLiteral("/www/remote.php/dav/files/") + _user; }

    // An empty folder of that name in the user's folder, open to the server.
    bool resetFolder(const QString &name) const
    {
        QDir folder(filesDir() + QLatin1Char('/') + name);
        if (folder.exists() && !folder.removeRecursively()) {
            return false;
        }
        if (!QDir().mkpath(folder.path())) {
            return false;
        }
        return ::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0;
    }

private:
    static int freeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    static bool accepts(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<quint16>(port));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    }

    QString _user;
    QTemporaryDir _dir;
    QProcess _process;
    QUrl _url;
};

} // namespace BenchTree
