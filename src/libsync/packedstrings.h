#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace Quarn {

// Up to four strings of bytes in one allocation of their own size, behind a single pointer: the strings of an
// entry that discovery holds by the hundred thousand. Each string is told apart as null, empty or its bytes, as it
// came. A default-made one holds four null strings and allocates nothing.
class VORLANSYNC_EXPORT PackedStrings
{
public:
    static constexpr int Count = 4;

    PackedStrings() = default;
    // a null view stands for a null string, as the view of a null QByteArray is
    explicit PackedStrings(const std::array<QByteArrayView, Count> &parts);
    PackedStrings(const PackedStrings &other);
    PackedStrings(PackedStrings &&other) noexcept;
    PackedStrings &operator=(const PackedStrings &other);
    PackedStrings &operator=(PackedStrings &&other) noexcept;
    ~PackedStrings();

    // the bytes of part i; the first part starts on a four-byte boundary, the others at any byte
    [[nodiscard]] QByteArrayView view(int i) const;
    [[nodiscard]] bool isNull(int i) const;
    // part i as a string of its own, null or empty as it came
    [[nodiscard]] QByteArray bytes(int i) const;
    // the bytes of the allocation, with the allocator's bookkeeping
    [[nodiscard]] qint64 allocatedBytes() const { return _block ? qint64(blockSize()) + 16 : 0; }
    // whether the strings fit: each part and their sum below 4 GiB
    [[nodiscard]] static bool fits(const std::array<QByteArrayView, Count> &parts);

private:
    struct Header
    {
        // where each part ends; part i starts where part i - 1 ends
        std::uint32_t ends[Count];
        quint8 nullMask;
    };
    // the strings start right after the header, aligned as it is
    static constexpr size_t headerSize = sizeof(Header);
    static_assert(headerSize % alignof(Header) == 0);

    [[nodiscard]] const Header *header() const { return reinterpret_cast<const Header *>(_block); }
    [[nodiscard]] const char *strings() const { return _block + headerSize; }
    [[nodiscard]] size_t blockSize() const;

    char *_block = nullptr;
};

} // namespace Quarn
