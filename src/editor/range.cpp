#include "editor/range.h"

#include <QtNumeric>

#include <stdexcept>

std::optional<Range> Range::ExtendLeft() const
{
    if (m_start < 2)
        return std::nullopt;
    Range extended;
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
