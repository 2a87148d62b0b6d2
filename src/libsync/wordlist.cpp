/*
 * Loads the mnemonic words from a library resource once and serves them from memory.
 * getRandomWords() draws through randomIndex() out of the list that allWords() keeps, and
 * getUnifiedString() joins such a list into one string. A list that cannot be loaded and a failing
 * random source both end in an empty result, so callers must check for one.
 */
#include "wordlist.h"

#include <QFile>
#include <QLoggingCategory>

#include <openssl/rand.h>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcWordList, "brelmont.sync.clientsideencryption", QtInfoMsg)

constexpr auto wordListResource = ":/vorlansync/bip39-english.txt";

QStringList loadWordList()
{
    QFile file(QString::fromLatin1(wordListResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcWordList) << "The mnemonic word list is missing from the library resources";
        return {};
    }
    QStringList words;
    words.reserve(2048);
    const auto lines = file.readAll().split('\n');
    for (const auto &line : lines) {
        // Trimming also removes a carriage return, and the empty piece after the last line feed is
        // skipped.
        const auto word = line.trimmed();
        if (!word.isEmpty()) {
            words.append(QString::fromLatin1(word));
        }
    }
    return words;
}

// An index below size from 4 random bytes read big-endian; for size 2048, which divides 2^32, uniform.
// Nothing when the random source fails.
std::optional<quint32> randomIndex(quint32 size)
{
    unsigned char buffer[8] = {};
    if (RAND_bytes(buffer, sizeof(buffer)) != 1) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const auto byte : buffer) {
        value = (value << 8) + byte;
    }
    return value % size;
}
} // namespace

QStringList WordList::allWords()
{
    // Read on the first call and kept for the life of the process, even when loading failed and
    // the list is empty.
    static const QStringList words = loadWordList();
    return words;
}

QStringList WordList::getRandomWords(int count)
{
    const auto words = allWords();
    QStringList result;
    if (count <= 0 || words.isEmpty()) {
        return result;
    }
    Q_ASSERT(count <= words.size());
    // The loop below wants distinct words and would not end if more were asked for than the list
    // holds. The assertion acts in debug builds only, so the count is capped here too.
    count = std::min<int>(count, static_cast<int>(words.size()));
    result.reserve(count);
    while (result.size() < count) {
        const auto index = randomIndex(static_cast<quint32>(words.size()));
        if (!index) {
            // never take words from bytes the random source did not fill: no mnemonic rather than a guessable one
            qCCritical(lcWordList) << "Random byte generation failed, no words drawn";
            return {};
        }
        const auto &word = words.at(static_cast<qsizetype>(*index));
        // A word drawn before is dropped and another index is drawn.
        if (!result.contains(word)) {
            result.append(word);
        }
    }
    return result;
}

QString WordList::getUnifiedString(const QStringList &list)
{
    return list.join(QString());
}

} // namespace Quarn
