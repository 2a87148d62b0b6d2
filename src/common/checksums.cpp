/*
 * Builds, parses and picks "type:value" checksum headers, computes file checksums and compares
 * them with an expected header. ValidateChecksumHeader::start() goes through prepareStart(), which
 * creates a ComputeChecksum; that one runs a ChecksumCalculator on a pool thread and hands its
 * result by done() to slotChecksumCalculated(), where the verdict is emitted. validate() enters
 * the same slot directly with a checksum its caller already has. ROdidChecksumHook takes the
 * synchronous way through computeNowOnFile(). Validation compares type names byte for byte, so
 * findBestChecksum() first rewrites the server's spelling to that of the shared constants.
 */
#include "checksums.h"

#include "checksumcalculator.h"
#include "checksumconsts.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QVarLengthArray>
#include <QtConcurrentRun>

namespace Quarn {

// With the Info threshold the debug line in ComputeChecksum::start() stays silent unless logging
// rules enable it, while the hook's info line is shown.
Q_LOGGING_CATEGORY(lcChecksums, "brelmont.sync.checksums", QtInfoMsg)

namespace {
bool checksumComputationEnabled()
{
    // Unset and empty both mean enabled; a non-empty value disables, even "0". The static is set
    // on the first call, so later changes to the environment have no effect.
    static const bool enabled = qEnvironmentVariableIsEmpty("CORVEL_DISABLE_CHECKSUM_COMPUTATIONS");
    return enabled;
}

// One row of the table that both searches in findBestChecksum() walk. The prefix must be upper
// case, because the ASCII search runs over an upper-cased copy of the text. The two spellings
// differ for Adler32: "ADLER32:" is searched, "Adler32" is returned.
struct ChecksumPrefix
{
    QLatin1String prefix; // as searched, colon included
    const char *typeName; // as the calculator knows it
};

// In order of preference.
const ChecksumPrefix checksumPrefixes[] = {
    { QLatin1String("SHA3-256:"), checksumSHA3C },
    { QLatin1String("SHA256:"), checksumSHA2C },
    { QLatin1String("SHA1:"), checksumSHA1C },
    { QLatin1String("MD5:"), checksumMD5C },
    { QLatin1String("ADLER32:"), checksumAdlerC },
};
} // namespace

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    // "SHA1:" without a value would still parse as a header with a type, so a missing part yields
    // no header at all.
    if (checksumType.isEmpty() || checksum.isEmpty()) {
        return QByteArray();
    }
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    Q_ASSERT(type && checksum);
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    // Later colons stay in the value: "SHA1:ab:cd" gives "SHA1" and "ab:cd". The type is written
    // before the value is cut out, so the type output must not be the header object itself.
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return false;
    }
    *type = header.left(idx);
    *checksum = header.mid(idx + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return QByteArray();
    }
    return header.left(idx);
}

// The table's order decides, not the order in the text: "MD5:ab SHA1:cd" gives "SHA1:cd". Empty
// input returns null silently, text without a known prefix returns null with a warning. Both
// searches must give the same result for the same ASCII text, so a change to one belongs in the
// other too.
QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty()) {
        return QByteArray();
    }
    // Listings repeat this for every file, and servers write plain ASCII: that is searched as bytes. Any other
    // text goes through the Unicode-aware search below, which folds case the same way on ASCII.
    if (std::all_of(checksums.cbegin(), checksums.cend(), [](char c) { return static_cast<uchar>(c) < 0x80; })) {
        // the prefixes are upper case: fold the text once and search it plainly
        QVarLengthArray<char, 256> upper(checksums.size());
        // Folding replaces byte for byte, so an offset found in the copy is valid in the original.
        // The value is later taken from the original and keeps its case.
        std::transform(checksums.cbegin(), checksums.cend(), upper.begin(),
            [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        const QByteArrayView upperView(upper.constData(), upper.size());
        for (const auto &candidate : checksumPrefixes) {
            const QByteArrayView prefix(candidate.prefix.data(), candidate.prefix.size());
            const auto found = upperView.indexOf(prefix);
            if (found < 0) {
                continue;
            }
            const auto valueStart = checksums.cbegin() + found + prefix.size();
            // For "sha1:aB MD5:c" the prefix is found at 0, the value starts at 5 and ends at the
            // blank at 7, which gives "SHA1:aB". Without a terminator the value runs to the end of
            // the text.
            const auto valueEnd = std::find_if(
                valueStart, checksums.cend(), [](char c) { return QChar::isSpace(static_cast<uchar>(c)) || c == '<'; });
            const QByteArrayView typeName(candidate.typeName);
            QByteArray header;
            header.reserve(typeName.size() + 1 + (valueEnd - valueStart));
            header.append(typeName).append(':').append(valueStart, valueEnd - valueStart);
            return header;
        }
        qCWarning(lcChecksums) << "Failed to parse" << checksums;
        return QByteArray();
    }

    const QString str = QString::fromUtf8(checksums);
    for (const auto &candidate : checksumPrefixes) {
        const auto i = str.indexOf(candidate.prefix, 0, Qt::CaseInsensitive);
        if (i < 0) {
            continue;
        }
        // The value ends at the first whitespace or markup, whichever comes first: a pretty-printed property
        // puts a line break, not a blank, after its last header.
        const auto valueStart = i + candidate.prefix.size();
        qsizetype end = -1;
        for (auto j = valueStart; j < str.size(); ++j) {
            if (str.at(j).isSpace() || str.at(j) == QLatin1Char('<')) {
                end = j;
                break;
            }
        }
        const QString value = end < 0 ? str.mid(valueStart) : str.mid(valueStart, end - valueStart);
        // The server may spell the type in any case; the calculator only knows one spelling.
        return QByteArray(candidate.typeName) + ':' + value.toUtf8();
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return QByteArray();
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("CORVEL_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

QByteArray calcSha256(const QByteArray &data)
{
    // Hashing no bytes would give a full 64-digit digest rather than an empty result.
    if (data.isEmpty()) {
        return QByteArray();
    }
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    // Nobody takes the result now: the task stops at its next piece instead of reading the rest of the file
    // while this thread waits for it.
    if (_checksumCalculator) {
        _checksumCalculator->cancel();
    }
    // This waits for the latest task only. One replaced by a restart has been cancelled and keeps
    // its calculator alive through its own shared pointer.
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << checksumType() << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // Connected before the future is set, so that a task that finishes at once is still noticed.
    // The unique connection keeps a second start() from making the slot run twice per result.
    connect(
        &_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone, Qt::UniqueConnection);

    // the result of a task still running is no longer taken
    if (_checksumCalculator) {
        _checksumCalculator->cancel();
    }
    auto calculator = std::make_shared<ChecksumCalculator>(filePath, _checksumType);
    _checksumCalculator = calculator;
    // The task captures the shared pointer and not this object, so it touches no member while it
    // runs on the pool thread.
    _watcher.setFuture(QtConcurrent::run([calculator]() { return calculator->calculate(); }));
}

// Runs once the future has finished, so result() does not block. A null result means failure. The
// type reported is the current member, not a copy from the start: setChecksumType() must not be
// called between start() and done().
void ComputeChecksum::slotCalculationDone()
{
    const QByteArray checksum = _watcher.future().result();
    if (checksum.isNull()) {
        emit done(QByteArray(), QByteArray());
    } else {
        emit done(_checksumType, checksum);
    }
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    // The hook gets here through computeNowOnFile(), so this switch makes it return null as well.
    if (!checksumComputationEnabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return QByteArray();
    }
    ChecksumCalculator calculator(filePath, checksumType);
    return calculator.calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

// A null calculator means that prepareValidation() has already emitted the outcome, and the file
// is not read.
void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (auto calculator = prepareStart(checksumHeader)) {
        calculator->start(filePath);
    }
}

void ValidateChecksumHeader::validate(
    const QByteArray &checksumHeader, const QByteArray &calculatedChecksumType, const QByteArray &calculatedChecksum)
{
    if (!prepareValidation(checksumHeader)) {
        return;
    }
    slotChecksumCalculated(calculatedChecksumType, calculatedChecksum);
}

bool ValidateChecksumHeader::prepareValidation(const QByteArray &checksumHeader)
{
    // Without an expected checksum there is nothing to compare: this counts as success, with both
    // values empty.
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return false;
    }

    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        // Nothing was calculated for this header, so the values passed on are those of an earlier
        // run, or empty if there was none.
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum,
            ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    if (!prepareValidation(checksumHeader)) {
        return nullptr;
    }

    // Owned by the validator through the parent, so it lives as long as the validator does. The
    // type must be set before start(), which hands it to the calculator.
    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before a signal goes out, so that receivers can already read them through the
    // getters.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // A failed computation reports an empty type, so it ends up here too.
    if (checksumType != _expectedChecksumType) {
        emit validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                  .arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // Tested after the type, so that a value of another type is not reported as a mismatch. The
    // comparison is exact: hex digits that differ only in case do not match.
    if (checksum != _expectedChecksum) {
        emit validationFailed(
            tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    emit validated(checksumType, checksum);
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

ROdidChecksumHook::ROdidChecksumHook()
    : QObject(nullptr)
{
}

// Answers "SHA1:ab" with "SHA1:" and the local file's own checksum; the other header's value is
// not looked at. The computation blocks the calling thread.
QByteArray ROdidChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void * /*thisObj*/)
{
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty()) {
        return QByteArray();
    }

    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the rodid hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return QByteArray();
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace Quarn
