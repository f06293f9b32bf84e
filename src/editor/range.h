#pragma once

#include <QtGlobal>
#include <QtNumeric>

#include <optional>
#include <stdexcept>

// A span of the editor's text: the 1-based position of its first character and
// its number of characters. A value; the extend operations make new ones. The
// Range bounds nothing itself: any 32-bit values may be stored, and whether a
// span lies within a text is the view's test.
class Range {
public:
    // The span with the character before it added: start - 1, length + 1. No
    // range when the span already starts at the first character (start below
    // 2). Leaves this Range as it is. Throws std::overflow_error when length + 1
    // leaves the 32-bit range.
    std::optional<Range> ExtendLeft() const;

    // The span with the character after it added: the same start, length + 1;
    // it may run past the end of any text. Leaves this Range as it is. Throws
    // std::overflow_error when length + 1 leaves the 32-bit range.
    Range ExtendRight() const;

    // start := Value (1-based). Checks nothing.
    void SetStart(qint32 Value) { m_start = Value; }
    // The 1-based start; 0 in a Range just made.
    qint32 GetStart() const { return m_start; }
    // length := Value. Checks nothing.
    void SetLength(qint32 Value) { m_length = Value; }
    // The number of characters; 0 in a Range just made.
    qint32 GetLength() const { return m_length; }

private:
    qint32 m_start = 0;
    qint32 m_length = 0;
};

// a + b in 32-bit signed arithmetic. Throws std::overflow_error when the sum
// leaves that range: text positions never wrap. Inline: the view adds
// positions several times for every link it marks.
inline qint32 AddPositions(qint32 a, qint32 b)
{
    qint32 sum = 0;
    if (qAddOverflow(a, b, &sum))
        throw std::overflow_error("text position arithmetic leaves the 32-bit range");
    return sum;
}
