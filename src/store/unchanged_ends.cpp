#include "store/unchanged_ends.h"

#include <algorithm>
#include <cstring>

namespace {

// Whole blocks go through memcmp, which is much faster than a loop: large
// ones while they agree, then small ones to come near the first difference.
constexpr qsizetype Blocks[] = { 4096, 64 };

qsizetype Limit(QStringView a, QStringView b, qsizetype most)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    return most < 0 ? shorter : std::min(shorter, most);
}

} // namespace

qsizetype CommonStart(QStringView A, QStringView B, qsizetype Most)
{
    const qsizetype size = Limit(A, B, Most);
    const char16_t* a = A.utf16();
    const char16_t* b = B.utf16();
    if (a == b)
        return size;
    qsizetype i = 0;
    for (const qsizetype block : Blocks) {
        while (i + block <= size && std::memcmp(a + i, b + i, block * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}

qsizetype CommonEnd(QStringView A, QStringView B, qsizetype Most)
{
    const qsizetype size = Limit(A, B, Most);
    const char16_t* aEnd = A.utf16() + A.size();
    const char16_t* bEnd = B.utf16() + B.size();
    if (aEnd == bEnd)
        return size;
    qsizetype i = 0;
    for (const qsizetype block : Blocks) {
        while (i + block <= size
            && std::memcmp(aEnd - i - block, bEnd - i - block, block * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < size && aEnd[-i - 1] == bEnd[-i - 1])
        ++i;
    return i;
}

UnchangedEnds UnchangedBetween(QStringView Before, QStringView After)
{
    if (Before.utf16() == After.utf16() && Before.size() == After.size())
        return { Before.size(), 0 };
    const qsizetype front = CommonStart(Before, After);
    const qsizetype back = CommonEnd(Before, After, std::min(Before.size(), After.size()) - front);
    return { front, back };
}

UnchangedEnds UnchangedEnds::Then(const UnchangedEnds& Next) const
{
    return { std::min(front, Next.front), std::min(back, Next.back) };
}
