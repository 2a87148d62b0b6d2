#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Quarn {

// The format of uncompressed PCM samples, field for field as a RIFF/WAVE "fmt " chunk holds it.
struct PcmFormat
{
    quint16 formatTag = 0; // always 1 once read: integer PCM
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint16 extraSize = 0; // always 0 once read

    friend bool operator==(const PcmFormat &, const PcmFormat &) = default;
};

// Reads the RIFF/WAVE structure of a whole file: the last "fmt " chunk (integer PCM, mono or stereo, 8, 16 or
// 24 bits) and where the samples of the last "data" chunk lie in the bytes. Every chunk must end within the
// file. Returns false after one warning naming the reason; the outputs are meaningful only on true.
bool parseWavFile(const QByteArray &bytes, PcmFormat *format, quint32 *dataOffset, quint32 *dataSize);

} // namespace Quarn
