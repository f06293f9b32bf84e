/*
 * Span growth goes through one checked addition, so a position or length at the 32-bit limit
 * throws instead of wrapping.
 */
#include "range.h"

#include <QtNumeric>

#include <stdexcept>

std::optional<Range> Range::ExtendLeft() const
{
    if (m_start < 2)
        return std::nullopt;
    Range extended;
    // Both change together to keep the end fixed: start 5, length 3 becomes start 4, length 4.
    extended.SetStart(AddPositions(m_start, -1));
    extended.SetLength(AddPositions(m_length, 1));
    return extended;
}

Range Range::ExtendRight() const
{
    Range extended;
    extended.SetStart(m_start);
    extended.SetLength(AddPositions(m_length, 1));
    return extended;
}

void Range::SetStart(qint32 Value)
{
    m_start = Value;
}

qint32 Range::GetStart() const
{
    return m_start;
}

void Range::SetLength(qint32 Value)
{
    m_length = Value;
}

qint32 Range::GetLength() const
{
    return m_length;
}

qint32 AddPositions(qint32 a, qint32 b)
{
    qint32 sum = 0;
    // A plain signed + would be undefined on overflow, as in 2147483647 + 1.
    if (qAddOverflow(a, b, &sum))
        throw std::overflow_error("text position arithmetic leaves the 32-bit range");
    return sum;
}
