/*
 * Packs four byte strings into one malloc'd block: a header with end offsets and a null mask, then
 * the bytes back to back with no terminators. The constructor fills the block once; view(),
 * isNull() and bytes() read it through the header. Copying duplicates the block as it stands, and
 * moving hands over the pointer.
 */
#include "packedstrings.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace Quarn {

PackedStrings::PackedStrings(const std::array<QByteArrayView, Count> &parts)
{
    Q_ASSERT(fits(parts));
    // "ab", null, empty and "xyz" give ends 2, 2, 2, 5 and nullMask 2: null and empty both have
    // length zero, so only the mask tells them apart.
    Header head = {};
    size_t total = 0;
    for (int i = 0; i < Count; ++i) {
        total += size_t(parts[i].size());
        head.ends[i] = std::uint32_t(total);
        if (parts[i].isNull()) {
            head.nullMask |= quint8(1u << i);
        }
    }
    _block = static_cast<char *>(std::malloc(headerSize + total));
    Q_CHECK_PTR(_block);
    std::memcpy(_block, &head, sizeof(head));
    char *at = _block + headerSize;
    for (const auto &part : parts) {
        if (!part.isEmpty()) {
            std::memcpy(at, part.data(), size_t(part.size()));
            at += part.size();
        }
    }
}

bool PackedStrings::fits(const std::array<QByteArrayView, Count> &parts)
{
    // Summed in 64 bits, because the header keeps its offsets in 32.
    qint64 total = 0;
    for (const auto &part : parts) {
        total += part.size();
    }
    return total < qint64(std::numeric_limits<std::uint32_t>::max());
}

size_t PackedStrings::blockSize() const
{
    return _block ? headerSize + header()->ends[Count - 1] : 0;
}

PackedStrings::PackedStrings(const PackedStrings &other)
{
    if (other._block) {
        const size_t size = other.blockSize();
        _block = static_cast<char *>(std::malloc(size));
        Q_CHECK_PTR(_block);
        std::memcpy(_block, other._block, size);
    }
}

PackedStrings::PackedStrings(PackedStrings &&other) noexcept
    : _block(std::exchange(other._block, nullptr))
{
}

PackedStrings &PackedStrings::operator=(const PackedStrings &other)
{
    if (this != &other) {
        PackedStrings copy(other);
        std::swap(_block, copy._block);
    }
    return *this;
}

PackedStrings &PackedStrings::operator=(PackedStrings &&other) noexcept
{
    // The old block goes to other, which frees it when it ends; a self-move changes nothing.
    std::swap(_block, other._block);
    return *this;
}

PackedStrings::~PackedStrings()
{
    std::free(_block);
}

QByteArrayView PackedStrings::view(int i) const
{
    Q_ASSERT(i >= 0 && i < Count);
    if (!_block) {
        return {};
    }
    const std::uint32_t from = i == 0 ? 0 : header()->ends[i - 1];
    return QByteArrayView(strings() + from, qsizetype(header()->ends[i] - from));
}

bool PackedStrings::isNull(int i) const
{
    Q_ASSERT(i >= 0 && i < Count);
    return !_block || (header()->nullMask & (1u << i));
}

QByteArray PackedStrings::bytes(int i) const
{
    if (isNull(i)) {
        return {};
    }
    const auto part = view(i);
    // The explicit empty literal keeps an empty part from coming back as null.
    return part.isEmpty() ? QByteArray("") : part.toByteArray();
}

} // namespace Quarn
