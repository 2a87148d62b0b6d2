#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Quarn {

// Plays a short sound a given number of times on request from QML (the ringtone of an incoming call).
// The audio work is done by a back end; the player keeps the state QML sees and counts the loops of a back end
// that cannot loop by itself. Sources are resource URLs ("qrc:///..." or "qrc:/..."), resource paths (":/..."),
// file URLs or plain paths; resources are written out to a cache folder for back ends that read files.
class NotificationSoundPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    // The audio output. Every operation is called on the player's thread; onFinished may be called from any
    // thread, once for each playback the back end started that came to its end (not for one it was told to stop,
    // though a report racing with stop is harmless). No operation reports failure: a back end that cannot load or
    // play logs why and plays nothing.
    class Backend
    {
    public:
        virtual ~Backend() = default;
        // Loads the sound, replacing what was loaded: a local file path when needsFilesystemPath() is true,
        // else the player's source text as it is.
        virtual void setSource(const QString &source) = 0;
        // Starts the loaded sound from its beginning, replacing any playback in progress.
        virtual void play(int loops) = 0;
        // Stops playing; the sound stays loaded.
        virtual void stop() = 0;
        // True: play() plays the sound loops times in a row (once for 1 or less) and reports once at the end.
        // False: play() plays it once and reports, whatever the count.
        virtual bool supportsNativeLooping() const = 0;
        virtual bool needsFilesystemPath() const = 0;

        std::function<void()> onFinished;
    };

    explicit NotificationSoundPlayer(QObject *parent = nullptr);
    // Takes over the back end, which must not be null.
    NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent);
    ~NotificationSoundPlayer() override;

    QString source() const { return _source; }
    int loops() const { return _loops; }
    bool playing() const { return _playing; }

    // The local file that holds the source's sound, writing a resource out when needed; empty when there is none.
    static QString resolveToFilesystemPath(const QString &source);

    // The back end of this platform: sound through the desktop's sound server, or, when none answers, silence
    // that lasts as long as the sound would. Never null.
    static std::unique_ptr<Backend> createPlatformBackend();
    // A back end that plays nothing but reports the end of each playback after the sound's duration.
    static std::unique_ptr<Backend> createSilentBackend();

signals:
    void sourceChanged();
    void loopsChanged();
    void playingChanged();

public slots:
    void setSource(const QString &source);
    void setLoops(int loops);
    void play();
    void stop();

private:
    void bindBackend();
    void setPlaying(bool playing);
    void handleBackendFinished();

    std::unique_ptr<Backend> _backend;
    QString _source;
    int _loops = 1;
    int _remainingLoops = 0;
    bool _playing = false;
    bool _sourceLoaded = false;
};

} // namespace Quarn
