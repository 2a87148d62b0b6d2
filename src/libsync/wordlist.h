#pragma once

#include "vorlansynclib.h"

#include <QString>
#include <QStringList>

namespace Quarn {

// The words of the mnemonic: the BIP-39 English word list (2048 words, "abandon" ... "zoo").
namespace WordList {

// The whole list in its standard order.
VORLANSYNC_EXPORT QStringList allWords();

// count distinct words drawn at random (0 <= count <= 2048); empty when the random source fails.
VORLANSYNC_EXPORT QStringList getRandomWords(int count);

// The strings concatenated without separator.
VORLANSYNC_EXPORT QString getUnifiedString(const QStringList &list);

} // namespace WordList

} // namespace Quarn
