#include "notificationsoundplayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcNotificationSoundPlayer, "brelmont.gui.notificationsoundplayer", QtInfoMsg)

// Resources written out to files, for the life of the process. One lock serialises every extraction, so two
// callers never write the same file and the second finds the first one's result.
struct ExtractedSounds
{
    QMutex mutex;
    QHash<QString, QString> files; // resource path -> file path
    // Used when the cache folder cannot be written: a folder only this user can enter, removed with its files
    // when the process exits.
    std::unique_ptr<QTemporaryDir> privateFolder;
};

ExtractedSounds &extractedSounds()
{
    static ExtractedSounds sounds;
    return sounds;
}

// The last resort: the sound in a private folder of this process under the temporary folder.
QString extractToPrivateFolder(
    ExtractedSounds &sounds, const QString &resourcePath, const QString &fileName, const QByteArray &bytes)
{
    if (!sounds.privateFolder || !sounds.privateFolder->isValid())
        sounds.privateFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bm-sound-XXXXXX"));
    if (sounds.privateFolder->isValid()) {
        QFile file(sounds.privateFolder->filePath(fileName));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()) {
            file.close();
            sounds.files.insert(resourcePath, file.fileName());
            return file.fileName();
        }
    }
    qCWarning(lcNotificationSoundPlayer) << "Could not materialise embedded sound" << resourcePath
                                         << "to a filesystem path";
    return {};
}

QString extractQrcToCache(const QString &resourcePath)
{
    auto &sounds = extractedSounds();
    QMutexLocker locker(&sounds.mutex);

    const auto known = sounds.files.constFind(resourcePath);
    if (known != sounds.files.cend()) {
        if (QFileInfo::exists(*known))
            return *known;
        sounds.files.erase(known);
    }

    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcNotificationSoundPlayer)
            << "Cannot open embedded resource" << resourcePath << ":" << resource.errorString();
        return {};
    }
    const QByteArray bytes = resource.readAll();
    resource.close();

    // The name depends on the resource's path and size, not on its content, so later runs find the file
    // without hashing the sound.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView("notificationsoundplayer:"));
    hash.addData(resourcePath.toUtf8());
    hash.addData(QByteArrayView(":"));
    hash.addData(QByteArray::number(bytes.size()));
    const QString suffix = QFileInfo(resourcePath).suffix();
    const QString fileName
        = QString::fromLatin1(hash.result().toHex()) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);

    const QString cacheFolder
        = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds");
    const QString target = cacheFolder + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(target)) {
        sounds.files.insert(resourcePath, target);
        return target;
    }

    if (!QDir().mkpath(cacheFolder)) {
        qCWarning(lcNotificationSoundPlayer) << "Cannot create cache directory" << cacheFolder
                                             << "for extracted sounds; falling back to a private temporary folder";
        return extractToPrivateFolder(sounds, resourcePath, fileName, bytes);
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcNotificationSoundPlayer) << "Failed to open" << target << "for writing:" << file.errorString();
        return extractToPrivateFolder(sounds, resourcePath, fileName, bytes);
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcNotificationSoundPlayer)
            << "Failed to write extracted sound to" << target << ":" << file.errorString();
        file.cancelWriting();
        return extractToPrivateFolder(sounds, resourcePath, fileName, bytes);
    }
    sounds.files.insert(resourcePath, target);
    return target;
}
} // namespace

NotificationSoundPlayer::NotificationSoundPlayer(QObject *parent)
    : NotificationSoundPlayer(createPlatformBackend(), parent)
{
}

NotificationSoundPlayer::NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
{
    Q_ASSERT(_backend);
    bindBackend();
}

NotificationSoundPlayer::~NotificationSoundPlayer()
{
    // The back end stops before this object goes, so no report can be on its way to a destroyed player.
    if (_backend) {
        _backend->stop();
        _backend.reset();
    }
}

void NotificationSoundPlayer::bindBackend()
{
    _backend->onFinished = [this] {
        // Queued on this object's thread; dropped with the event queue when the player is gone by then.
        QMetaObject::invokeMethod(this, &NotificationSoundPlayer::handleBackendFinished, Qt::QueuedConnection);
    };
}

void NotificationSoundPlayer::setSource(const QString &source)
{
    if (source == _source)
        return;
    _source = source;
    _sourceLoaded = false;
    emit sourceChanged();
}

void NotificationSoundPlayer::setLoops(int loops)
{
    if (loops == _loops)
        return;
    _loops = loops;
    emit loopsChanged();
}

void NotificationSoundPlayer::play()
{
    if (_source.isEmpty() || _loops <= 0)
        return;
    if (!_sourceLoaded) {
        if (_backend->needsFilesystemPath()) {
            const QString path = resolveToFilesystemPath(_source);
            if (path.isEmpty())
                return;
            _backend->setSource(path);
        } else {
            _backend->setSource(_source);
        }
        _sourceLoaded = true;
    }
    if (_playing)
        _backend->stop();
    _remainingLoops = _loops;
    setPlaying(true);
    _backend->play(_loops);
}

void NotificationSoundPlayer::stop()
{
    if (!_playing)
        return;
    _remainingLoops = 0;
    _backend->stop();
    setPlaying(false);
}

void NotificationSoundPlayer::setPlaying(bool playing)
{
    if (playing == _playing)
        return;
    _playing = playing;
    emit playingChanged();
}

void NotificationSoundPlayer::handleBackendFinished()
{
    // A report carries nothing that names its playback: any report while playing ends the current one.
    if (!_playing)
        return;
    if (!_backend->supportsNativeLooping()) {
        --_remainingLoops;
        if (_remainingLoops > 0) {
            _backend->play(_remainingLoops);
            return;
        }
    }
    _remainingLoops = 0;
    setPlaying(false);
}

QString NotificationSoundPlayer::resolveToFilesystemPath(const QString &source)
{
    if (source.isEmpty())
        return {};
    QString path;
    if (source.startsWith(QLatin1String("qrc://")))
        path = QLatin1Char(':') + source.mid(6);
    else if (source.startsWith(QLatin1String("qrc:")))
        path = QLatin1Char(':') + source.mid(4);
    else if (source.startsWith(QLatin1String("file://")))
        path = QUrl(source, QUrl::TolerantMode).toLocalFile();
    else
        path = source;

    if (path.startsWith(QLatin1Char(':')))
        return extractQrcToCache(path);
    if (QFileInfo::exists(path))
        return path;
    qCWarning(lcNotificationSoundPlayer) << "Sound source does not exist:" << source;
    return {};
}

} // namespace Quarn
