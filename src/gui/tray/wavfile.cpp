#include "wavfile.h"

#include <QLoggingCategory>

#include <cstring>
#include <limits>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcWavFile, "brelmont.gui.notificationsoundplayer.wav", QtInfoMsg)

// The header "RIFF", size, "WAVE" and the two chunk heads of a 16-byte "fmt " chunk and an empty "data" chunk.
constexpr qint64 smallestWaveFile = 44;
constexpr qint64 chunkHeadSize = 8;
constexpr quint32 fmtBodySize = 16;

quint16 readU16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 readU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

bool fail(const char *reason)
{
    qCWarning(lcWavFile).noquote() << "Cannot parse WAV file:" << reason;
    return false;
}
} // namespace

bool parseWavFile(const QByteArray &bytes, PcmFormat *format, quint32 *dataOffset, quint32 *dataSize)
{
    // All positions are 64-bit: a declared size near 4 GiB must not wrap around past the checks.
    const qint64 size = bytes.size();
    if (size < smallestWaveFile)
        return fail("file is shorter than the smallest possible RIFF/WAVE header");
    const char *data = bytes.constData();
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail("not a RIFF/WAVE file");
    // Offsets are 32-bit, as RIFF sizes are.
    if (size > qint64(std::numeric_limits<quint32>::max()))
        return fail("file is larger than a RIFF/WAVE file can be");

    PcmFormat found;
    bool haveFmt = false;
    bool haveData = false;
    quint32 foundDataOffset = 0;
    quint32 foundDataSize = 0;

    qint64 offset = 12;
    while (size - offset >= chunkHeadSize) {
        const char *chunk = data + offset;
        const quint32 bodySize = readU32(chunk + 4);
        const qint64 bodyStart = offset + chunkHeadSize;
        if (qint64(bodySize) > size - bodyStart)
            return fail("chunk extends past end of file");

        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (bodySize < fmtBodySize)
                return fail("fmt chunk too small");
            const char *body = data + bodyStart;
            if (readU16(body) != 1)
                return fail("only uncompressed PCM is supported");
            const quint16 channels = readU16(body + 2);
            if (channels != 1 && channels != 2)
                return fail("only mono and stereo are supported");
            const quint16 bits = readU16(body + 14);
            if (bits != 8 && bits != 16 && bits != 24)
                return fail("only 8-, 16- and 24-bit PCM are supported");
            found.formatTag = 1;
            found.channels = channels;
            found.samplesPerSec = readU32(body + 4);
            found.avgBytesPerSec = readU32(body + 8);
            found.blockAlign = readU16(body + 12);
            found.bitsPerSample = bits;
            found.extraSize = 0;
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            foundDataOffset = quint32(bodyStart);
            foundDataSize = bodySize;
            haveData = true;
        }
        // An odd body is followed by a pad byte; one missing at the very end ends the loop all the same.
        offset = bodyStart + qint64(bodySize) + (bodySize & 1);
    }

    if (!haveFmt)
        return fail("no fmt chunk");
    if (!haveData)
        return fail("no data chunk");
    *format = found;
    *dataOffset = foundDataOffset;
    *dataSize = foundDataSize;
    return true;
}

} // namespace Quarn
