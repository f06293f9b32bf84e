#pragma once

#include <QtGlobal>

#include <optional>

// A span of the editor's text: the 1-based position of its first character and
// its number of characters. A value; the extend operations make new ones.
class Range {
public:
    // The span with the character before it added; no range when the span
    // already starts at the first character (start below 2).
    std::optional<Range> ExtendLeft() const;

    // The span with the character after it added; it may run past the text.
    Range ExtendRight() const;

    void SetStart(qint32 Value);
    qint32 GetStart() const;
    void SetLength(qint32 Value);
    qint32 GetLength() const;

private:
    qint32 m_start = 0;
    qint32 m_length = 0;
};
