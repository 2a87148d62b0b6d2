// Sound output on Linux desktops: the samples of a WAV file go to the sound server (PulseAudio, or PipeWire's
// pulse server) through libpulse-simple, on a thread of each playback's own. When no sound server answers, the
// playback stays silent and ends after the sound's duration, so the player's state follows as if it had played.

#include "notificationsoundplayer.h"
#include "wavfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcSoundBackend, "brelmont.gui.notificationsoundplayer.pulse", QtInfoMsg)

// Notification sounds are short; a larger file is refused instead of being read into memory.
constexpr qint64 maxSoundFileSize = 64 * 1024 * 1024;
// How much sound is written at a time and how much the server holds ahead: a stop takes effect within that.
constexpr std::chrono::milliseconds writeSlice(20);
constexpr pa_usec_t serverBufferUsec = 100 * 1000;

struct Sound
{
    pa_sample_spec spec {};
    QByteArray samples; // whole frames only
};

struct PlaybackControl
{
    // "No sound server" is said once per back end, not at every play.
    std::shared_ptr<std::atomic_flag> noServerLogged;
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool stopRequested = false;

    bool stopped()
    {
        std::lock_guard lock(mutex);
        return stopRequested;
    }
};

std::optional<pa_sample_format_t> sampleFormat(quint16 bitsPerSample)
{
    switch (bitsPerSample) {
    case 8:
        return PA_SAMPLE_U8;
    case 16:
        return PA_SAMPLE_S16LE;
    case 24:
        return PA_SAMPLE_S24LE;
    }
    return std::nullopt;
}

// How long the sound lasts, played so many times; in whole microseconds, so that a very short sound repeated
// often still adds up (a bound far beyond any ringing keeps the clock arithmetic in range).
std::chrono::microseconds duration(const Sound &sound, int loops)
{
    const auto frames = quint64(sound.samples.size()) / pa_frame_size(&sound.spec);
    const long double microseconds = static_cast<long double>(frames) * loops * 1e6L / sound.spec.rate;
    constexpr std::chrono::microseconds longest = std::chrono::hours(24 * 365);
    if (microseconds >= static_cast<long double>(longest.count()))
        return longest;
    return std::chrono::microseconds(static_cast<qint64>(microseconds));
}

// Waits out the sound's duration; false when told to stop first.
bool playSilently(const Sound &sound, int loops, PlaybackControl &control)
{
    std::unique_lock lock(control.mutex);
    return !control.wakeUp.wait_for(lock, duration(sound, loops), [&] { return control.stopRequested; });
}

// Plays through the sound server; false when told to stop first. Empty when no server answers.
std::optional<bool> playOnServer(const Sound &sound, int loops, const QByteArray &appName, PlaybackControl &control)
{
    pa_buffer_attr attributes;
    attributes.maxlength = quint32(-1);
    attributes.tlength = quint32(pa_usec_to_bytes(serverBufferUsec, &sound.spec));
    attributes.prebuf = quint32(-1);
    attributes.minreq = quint32(-1);
    attributes.fragsize = quint32(-1);
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, appName.constData(), PA_STREAM_PLAYBACK, nullptr, "Notification",
        &sound.spec, nullptr, &attributes, &error);
    if (!stream) {
        if (!control.noServerLogged->test_and_set())
            qCWarning(lcSoundBackend) << "No sound server answers; notification sounds stay silent:"
                                      << pa_strerror(error);
        return std::nullopt;
    }

    const size_t frameSize = pa_frame_size(&sound.spec);
    const size_t slice = std::max<size_t>(frameSize,
        pa_usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(writeSlice).count(), &sound.spec));
    const char *samples = sound.samples.constData();
    const auto total = size_t(sound.samples.size());
    bool finished = true;
    for (int loop = 0; finished && loop < loops; ++loop) {
        for (size_t offset = 0; offset < total; offset += slice) {
            if (control.stopped()) {
                pa_simple_flush(stream, nullptr);
                finished = false;
                break;
            }
            if (pa_simple_write(stream, samples + offset, std::min(slice, total - offset), &error) < 0) {
                qCWarning(lcSoundBackend) << "Writing to the sound server failed:" << pa_strerror(error);
                loop = loops;
                break;
            }
        }
    }
    if (finished && !control.stopped())
        pa_simple_drain(stream, nullptr);
    pa_simple_free(stream);
    return finished && !control.stopped();
}

class PcmBackend : public NotificationSoundPlayer::Backend
{
public:
    explicit PcmBackend(bool useSoundServer)
        : _useSoundServer(useSoundServer)
    {
    }
    ~PcmBackend() override { stopPlayback(); }

    void setSource(const QString &path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcSoundBackend) << "Could not open" << path << ":" << file.errorString();
            return;
        }
        stopPlayback();
        _sound.reset();
        if (file.size() > maxSoundFileSize) {
            qCWarning(lcSoundBackend) << "Sound file is too large:" << path;
            return;
        }
        const QByteArray bytes = file.readAll();
        PcmFormat format;
        quint32 dataOffset = 0;
        quint32 dataSize = 0;
        if (!parseWavFile(bytes, &format, &dataOffset, &dataSize))
            return;
        Sound sound;
        sound.spec.format = *sampleFormat(format.bitsPerSample);
        sound.spec.channels = quint8(format.channels);
        sound.spec.rate = format.samplesPerSec;
        if (!pa_sample_spec_valid(&sound.spec)) {
            qCWarning(lcSoundBackend) << "Unsupported sample rate" << format.samplesPerSec << "in" << path;
            return;
        }
        const auto frameSize = quint32(pa_frame_size(&sound.spec));
        sound.samples = bytes.mid(dataOffset, dataSize - dataSize % frameSize);
        _sound = std::move(sound);
    }

    void play(int loops) override
    {
        stopPlayback();
        if (!_sound)
            return;
        // A count of 0 or less plays once; a sound without samples has nothing to repeat.
        const int plays = _sound->samples.isEmpty() ? 1 : std::max(loops, 1);
        _control = std::make_shared<PlaybackControl>();
        _control->noServerLogged = _noServerLogged;
        _worker = std::thread(
            [sound = *_sound, loops = plays, useServer = _useSoundServer,
                appName = QCoreApplication::applicationName().toUtf8(), control = _control, report = onFinished] {
                std::optional<bool> finished;
                if (useServer)
                    finished = playOnServer(sound, loops, appName, *control);
                if (!finished)
                    finished = playSilently(sound, loops, *control);
                if (*finished && report)
                    report();
            });
    }

    void stop() override { stopPlayback(); }

    bool supportsNativeLooping() const override { return true; }
    bool needsFilesystemPath() const override { return true; }

private:
    void stopPlayback()
    {
        if (_control) {
            {
                std::lock_guard lock(_control->mutex);
                _control->stopRequested = true;
            }
            _control->wakeUp.notify_all();
        }
        if (_worker.joinable())
            _worker.join();
        _control.reset();
    }

    const bool _useSoundServer;
    const std::shared_ptr<std::atomic_flag> _noServerLogged = std::make_shared<std::atomic_flag>();
    std::optional<Sound> _sound;
    std::shared_ptr<PlaybackControl> _control;
    std::thread _worker;
};
} // namespace

std::unique_ptr<NotificationSoundPlayer::Backend> NotificationSoundPlayer::createPlatformBackend()
{
    return std::make_unique<PcmBackend>(true);
}

std::unique_ptr<NotificationSoundPlayer::Backend> NotificationSoundPlayer::createSilentBackend()
{
    return std::make_unique<PcmBackend>(false);
}

} // namespace Quarn
