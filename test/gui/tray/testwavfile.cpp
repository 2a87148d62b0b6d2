// The RIFF/WAVE reader of the notification sounds, over small hand-made files.

#include "messagelogtestutils.h"
#include "wavfile.h"

#include <QTest>
#include <QtEndian>

using namespace Quarn;

namespace {
// The number is written low byte first whatever the host's byte order, because RIFF fields are
// little-endian. 44100, which is 0xAC44, becomes the bytes 44 AC.
QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Serves both as a chunk's size field and as a 32-bit field inside the fmt body, with the low byte
// first as in u16().
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A chunk as written: id, the body's size (declared, which may lie), the body, a pad byte after an odd body.
QByteArray chunk(const char *id, const QByteArray &body, bool pad = true)
{
    // Exactly four bytes are taken from id, so a shorter name has to be padded by the caller, as
    // in "fmt " with its trailing space. The size counts the body alone, not the eight header
    // bytes or the pad byte.
    QByteArray c = QByteArray(id, 4) + u32(quint32(body.size())) + body;
    if (pad && body.size() % 2)
        c += '\0';
    return c;
}

// Writes a size that need not match the body, which chunk() cannot do. No pad byte is added, so
// the bytes after the body follow it directly.
QByteArray chunkDeclaring(const char *id, quint32 declaredSize, const QByteArray &body)
{
    return QByteArray(id, 4) + u32(declaredSize) + body;
}

// The defaults describe 16-bit stereo PCM at 44100 Hz, and a row overrides just the fields it is
// about. The extra bytes are 0x11 rather than zero, so a reader that took them for real content
// would show it in the result.
QByteArray fmtBody(quint16 tag = 1, quint16 channels = 2, quint32 rate = 44100, quint16 bits = 16, int extra = 0)
{
    // Block alignment and byte rate are derived, so they stay consistent with the other fields: 2
    // channels of 16 bits give 4 bytes a frame and 44100 * 4 = 176400 bytes a second.
    const quint16 blockAlign = quint16(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * blockAlign) + u16(blockAlign) + u16(bits)
        + QByteArray(extra, '\x11');
}

// The RIFF size counts the four bytes of "WAVE" and the chunks, but not the first eight bytes of
// the file. A 44-byte file therefore declares 36.
QByteArray wave(const QByteArray &chunks)
{
    return "RIFF" + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// The shape of the ringtone: fmt, a 26-byte LIST/INFO chunk, data.
QByteArray listChunk()
{
    // The length 14 is passed because the text ends in a NUL that the plain constructor would
    // drop. The sizes add up to 4 for INFO, 8 for the inner header and 14 for the text, which is
    // 26. All are even, so no pad byte appears.
    return chunk("LIST", "INFO" + chunk("ISFT", QByteArray("Vorlan ringer\0", 14)));
}

// Eight distinct bytes, an even number, so chunk() adds no pad byte and a data chunk takes 16
// bytes in total.
const QByteArray samples = QByteArray::fromHex("0001020304050607");
} // namespace

// Makes the struct known to Qt's meta-type system, through which the test table stores its
// columns. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(Quarn::PcmFormat)

class TestWavFile : public QObject
{
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<PcmFormat>("format");
        QTest::addColumn<quint32>("dataOffset");
        QTest::addColumn<quint32>("dataSize");

        const PcmFormat stereo16 { 1, 2, 44100, 176400, 4, 16, 0 };
        // The expected offset 78 in the first row rests on this size: 12 bytes of RIFF header, 24
        // of fmt, 34 of LIST and 8 of the data chunk's own header.
        QCOMPARE(listChunk().size(), 8 + 26);
        QTest::newRow("ringtone shape: the data found after the LIST chunk")
            << wave(chunk("fmt ", fmtBody()) + listChunk() + chunk("data", samples)) << stereo16 << 78u << 8u;
        QTest::newRow("44 bytes: fmt and an empty data chunk")
            << wave(chunk("fmt ", fmtBody()) + chunk("data", {})) << stereo16 << 44u << 0u;
        // The two extra bytes hold 0x1111, yet the last field of the expected format stays 0, so
        // their content must not reach the result.
        QTest::newRow("fmt of 18 bytes, extra size read as 0")
            << wave(chunk("fmt ", fmtBody(1, 2, 44100, 16, 2)) + chunk("data", samples)) << stereo16 << 46u << 8u;
        QTest::newRow("fmt of 40 bytes") << wave(chunk("fmt ", fmtBody(1, 2, 44100, 16, 24)) + chunk("data", samples))
                                         << stereo16 << 68u << 8u;
        QTest::newRow("8-bit mono") << wave(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", samples))
                                    << PcmFormat { 1, 1, 8000, 8000, 1, 8, 0 } << 44u << 8u;
        // The eight sample bytes are no multiple of the 6-byte frame. The size is still reported
        // as declared, without rounding to whole frames.
        QTest::newRow("24-bit stereo") << wave(chunk("fmt ", fmtBody(1, 2, 48000, 24)) + chunk("data", samples))
                                       << PcmFormat { 1, 2, 48000, 288000, 6, 24, 0 } << 44u << 8u;
        // "abc" takes 8 + 3 + 1 bytes, which moves the data from 44 to 56. A reader that skipped
        // the pad byte would look for the next header one byte too early.
        QTest::newRow("odd chunk followed by its pad byte")
            << wave(chunk("fmt ", fmtBody()) + chunk("junk", "abc") + chunk("data", samples)) << stereo16 << 56u << 8u;
        QTest::newRow("odd data chunk at the end without its pad byte")
            << wave(chunk("fmt ", fmtBody()) + chunk("data", "abcde", false)) << stereo16 << 44u << 5u;
        QTest::newRow("data before fmt") << wave(chunk("data", samples) + chunk("fmt ", fmtBody())) << stereo16 << 20u
                                         << 8u;
        // The first pair is valid by itself, so a reader that stopped there would report 8-bit
        // mono and offset 44. The second data body starts at 12 + 24 + 10 + 24 + 8 = 78.
        QTest::newRow("a later fmt and data replace the earlier") << wave(chunk("fmt ", fmtBody(1, 1, 8000, 8))
            + chunk("data", "ab") + chunk("fmt ", fmtBody()) + chunk("data", samples))
                                                                  << stereo16 << 78u << 8u;
        QTest::newRow("fewer than 8 bytes after the last chunk are ignored")
            << wave(chunk("fmt ", fmtBody()) + chunk("data", samples) + "tail") << stereo16 << 44u << 8u;
        QTest::newRow("RIFF size not read")
            << QByteArray(wave(chunk("fmt ", fmtBody()) + chunk("data", samples))).replace(4, 4, u32(7)) << stereo16
            << 44u << 8u;
    }

    void parses()
    {
        QFETCH(QByteArray, file);
        MessageLog log;
        PcmFormat parsed;
        quint32 dataOffset = 0;
        quint32 dataSize = 0;
        QVERIFY(parseWavFile(file, &parsed, &dataOffset, &dataSize));
        QTEST(parsed, "format");
        QTEST(dataOffset, "dataOffset");
        QTEST(dataSize, "dataSize");
        // Success has to be silent: a file that parses leaves nothing in the log.
        QCOMPARE(log.all(), QString());
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");

        const QByteArray fmt = chunk("fmt ", fmtBody());
        // At 44 bytes this is the shortest file that passes the length check, so the row below
        // cuts off a single byte to fall under it.
        const QByteArray smallest = wave(fmt + chunk("data", {}));
        QTest::newRow("43 bytes") << smallest.left(43) << "file is shorter than the smallest possible RIFF/WAVE header";
        QTest::newRow("empty") << QByteArray() << "file is shorter than the smallest possible RIFF/WAVE header";
        QTest::newRow("not RIFF") << QByteArray(smallest).replace(0, 4, "RIFX") << "not a RIFF/WAVE file";
        QTest::newRow("not WAVE") << QByteArray(smallest).replace(8, 4, "AVI ") << "not a RIFF/WAVE file";
        // This row breaks two rules, the format tag and the 32-bit depth. The expected reason
        // shows that the tag takes precedence.
        QTest::newRow("float") << wave(chunk("fmt ", fmtBody(3, 2, 44100, 32)) + chunk("data", samples))
                               << "only uncompressed PCM is supported";
        QTest::newRow("extensible") << wave(chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16, 24)) + chunk("data", samples))
                                    << "only uncompressed PCM is supported";
        QTest::newRow("32-bit PCM") << wave(chunk("fmt ", fmtBody(1, 2, 44100, 32)) + chunk("data", samples))
                                    << "only 8-, 16- and 24-bit PCM are supported";
        QTest::newRow("12-bit PCM") << wave(chunk("fmt ", fmtBody(1, 1, 44100, 12)) + chunk("data", samples))
                                    << "only 8-, 16- and 24-bit PCM are supported";
        QTest::newRow("0 channels") << wave(chunk("fmt ", fmtBody(1, 0)) + chunk("data", samples))
                                    << "only mono and stereo are supported";
        QTest::newRow("3 channels") << wave(chunk("fmt ", fmtBody(1, 3)) + chunk("data", samples))
                                    << "only mono and stereo are supported";
        // Cutting the body to 14 bytes removes the bit depth at its end, while the tag and the
        // channel count before it remain valid.
        QTest::newRow("fmt of 14 bytes") << wave(chunk("fmt ", fmtBody().left(14)) + chunk("data", samples))
                                         << "fmt chunk too small";
        // A usable fmt and data have been read by then, but the later fmt still makes the whole
        // file unusable.
        QTest::newRow("a bad fmt after a good one")
            << wave(fmt + chunk("data", samples) + chunk("fmt ", fmtBody(3))) << "only uncompressed PCM is supported";
        QTest::newRow("no fmt chunk") << wave(chunk("data", samples) + chunk("LIST", samples + samples))
                                      << "no fmt chunk";
        QTest::newRow("no data chunk") << wave(fmt + chunk("LIST", samples)) << "no data chunk";

        // Declared sizes that do not fit what is left, up to the largest, including those whose end would wrap
        // around in 32-bit arithmetic.
        for (const quint32 declared : { 9u, 0x7FFFFFFFu, 0xFFFFFFD0u, 0xFFFFFFF0u, 0xFFFFFFFFu }) {
            // The data body starts at 44 in a 52-byte file. Added in 32 bits, 44 + 0xFFFFFFF0
            // wraps to 28 and would seem to lie inside the file. Nine is the smallest size that is
            // too large for the eight bytes present.
            QTest::addRow("data declaring %u bytes", declared)
                << wave(fmt + chunkDeclaring("data", declared, samples)) << "chunk extends past end of file";
            // Nine bytes would fit in this layout, because fmt and data follow the LIST chunk, so
            // that size cannot show an overrun here.
            if (declared > 0xFFFF) {
                QTest::addRow("LIST declaring %u bytes before fmt", declared)
                    << wave(chunkDeclaring("LIST", declared, samples) + fmt + chunk("data", samples))
                    << "chunk extends past end of file";
            }
        }
        // One byte of the eight declared is missing. The file keeps 51 bytes, so the length check
        // does not catch it first.
        QTest::newRow("truncated data chunk")
            << wave(fmt + chunk("data", samples)).chopped(1) << "chunk extends past end of file";
    }

    void refuses()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        MessageLog log;
        PcmFormat format;
        quint32 dataOffset = 0;
        quint32 dataSize = 0;
        QVERIFY(!parseWavFile(file, &format, &dataOffset, &dataSize));
        // The comparison covers the whole list, so a refusal must log one message with its reason
        // and nothing besides.
        QCOMPARE(log.messages(), QStringList { QStringLiteral("Cannot parse WAV file: ") + reason });
    }
};

QTEST_GUILESS_MAIN(TestWavFile)
#include "testwavfile.moc"
