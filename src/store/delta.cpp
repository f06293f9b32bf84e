#include "store/delta.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The length of the runs looked up in Base: shorter ones cost more in the
// delta than the bytes they stand for.
constexpr qsizetype Block = 16;

// The multiplier of the rolling hash; odd, with its bits well mixed.
constexpr quint64 Multiplier = 0x9E3779B97F4A7C15ull;

void PutNumber(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool TakeNumber(const char*& at, const char* end, quint64& value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at == end)
            return false;
        const auto byte = static_cast<unsigned char>(*at++);
        value |= quint64(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

void PutBytes(QByteArray& out, const char* bytes, qsizetype length)
{
    if (length <= 0)
        return;
    PutNumber(out, quint64(length) << 1);
    out.append(bytes, length);
}

void PutCopy(QByteArray& out, qsizetype offset, qsizetype length)
{
    if (length <= 0)
        return;
    PutNumber(out, (quint64(length) << 1) | 1);
    PutNumber(out, quint64(offset));
}

// The hash of Block bytes from at.
quint64 HashOf(const unsigned char* at)
{
    quint64 hash = 0;
    for (qsizetype i = 0; i < Block; ++i)
        hash = hash * Multiplier + at[i];
    return hash;
}

// Where in Base the runs of Block bytes stand, by their hash: one place per
// slot, the first of those that meet in one, from which the longest copy
// of a repeated run goes on.
class BlockIndex {
public:
    BlockIndex(const unsigned char* base, qsizetype from, qsizetype to)
    {
        const qsizetype blocks = (to - from) / Block;
        const int bits = std::max(4, int(std::bit_width(quint64(blocks))) + 1);
        m_shift = 64 - bits;
        m_slots.assign(size_t(1) << bits, 0);
        for (qsizetype at = from; at + Block <= to; at += Block) {
            quint32& slot = m_slots[Slot(HashOf(base + at))];
            if (slot == 0)
                slot = quint32(at + 1);
        }
    }

    // A place in Base whose run may be the one of hash, or -1.
    qsizetype Find(quint64 hash) const { return qsizetype(m_slots[Slot(hash)]) - 1; }

private:
    size_t Slot(quint64 hash) const { return size_t((hash * Multiplier) >> m_shift); }

    int m_shift = 0;
    std::vector<quint32> m_slots;
};

} // namespace

QByteArray MakeDelta(QByteArrayView Base, QByteArrayView Target)
{
    const auto* base = reinterpret_cast<const unsigned char*>(Base.data());
    const auto* target = reinterpret_cast<const unsigned char*>(Target.data());
    const qsizetype baseSize = Base.size();
    const qsizetype targetSize = Target.size();
    QByteArray out;
    PutNumber(out, quint64(targetSize));

    const qsizetype shorter = std::min(baseSize, targetSize);
    qsizetype front = 0;
    while (front < shorter && base[front] == target[front])
        ++front;
    qsizetype back = 0;
    while (back < shorter - front && base[baseSize - back - 1] == target[targetSize - back - 1])
        ++back;
    PutCopy(out, 0, front);

    // Between the common ends: runs found anywhere in Base, for text that
    // was kept, moved or copied within the change.
    const qsizetype baseEnd = baseSize - back;
    const qsizetype end = targetSize - back;
    qsizetype pending = front;
    if (end - front >= Block && baseSize >= Block && baseSize < 0xFFFFFFFE) {
        const BlockIndex index(base, 0, baseSize);
        quint64 power = 1;
        for (qsizetype i = 1; i < Block; ++i)
            power *= Multiplier;
        qsizetype at = front;
        quint64 hash = HashOf(target + at);
        while (at + Block <= end) {
            const qsizetype found = index.Find(hash);
            if (found >= 0 && std::memcmp(base + found, target + at, Block) == 0) {
                qsizetype from = at;
                qsizetype baseFrom = found;
                while (from > pending && baseFrom > 0 && base[baseFrom - 1] == target[from - 1]) {
                    --from;
                    --baseFrom;
                }
                qsizetype to = at + Block;
                qsizetype baseTo = found + Block;
                while (to < end && baseTo < baseSize && base[baseTo] == target[to]) {
                    ++to;
                    ++baseTo;
                }
                PutBytes(out, Target.data() + pending, from - pending);
                PutCopy(out, baseFrom, to - from);
                pending = at = to;
                if (at + Block <= end)
                    hash = HashOf(target + at);
                continue;
            }
            if (at + Block < end)
                hash = (hash - target[at] * power) * Multiplier + target[at + Block];
            ++at;
        }
    }
    PutBytes(out, Target.data() + pending, end - pending);
    PutCopy(out, baseEnd, back);
    return out;
}

std::optional<QByteArray> ApplyDelta(QByteArrayView Base, QByteArrayView Delta)
{
    const char* at = Delta.data();
    const char* end = at + Delta.size();
    quint64 size = 0;
    if (!TakeNumber(at, end, size) || size > quint64(std::numeric_limits<qsizetype>::max()))
        return std::nullopt;
    QByteArray out;
    // A damaged delta can claim any length: room is made for what it can
    // plausibly make, and grows beyond that only as it is filled.
    out.reserve(qsizetype(std::min(size, quint64(Base.size()) + quint64(Delta.size()))));
    while (at != end) {
        quint64 piece = 0;
        if (!TakeNumber(at, end, piece))
            return std::nullopt;
        const quint64 length = piece >> 1;
        if (length > size - quint64(out.size()))
            return std::nullopt;
        if (piece & 1) {
            quint64 offset = 0;
            if (!TakeNumber(at, end, offset) || offset > quint64(Base.size())
                || length > quint64(Base.size()) - offset)
                return std::nullopt;
            out.append(Base.data() + offset, qsizetype(length));
        } else {
            if (length > quint64(end - at))
                return std::nullopt;
            out.append(at, qsizetype(length));
            at += length;
        }
    }
    if (quint64(out.size()) != size)
        return std::nullopt;
    return out;
}
