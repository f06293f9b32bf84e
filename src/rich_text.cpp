#include "rich_text.h"

#include "platform/rich_text_box.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

constexpr quint32 kLinkColor = 0xFF0000; // 0x00BBGGRR: pure blue

// A character that "\\w" matches in the ECMAScript dialect: exactly A-Z, a-z,
// 0-9 and _. No other letter, and no half of a surrogate pair, is one.
bool IsWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'_';
}

// Whether the text matches "^\\w+$" with no flags: not empty, and every
// character a word character ($ matches only at the very end, so a final line
// break does not pass).
bool IsWordText(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), IsWordCharacter);
}

qint32 TextLength(const QString& text)
{
    if (text.size() > std::numeric_limits<qint32>::max())
        throw std::overflow_error("text longer than the 32-bit range");
    return qint32(text.size());
}

} // namespace

void RichText::ShowHyperlinks(const MatchList& WikiWords)
{
    for (const Match& match : WikiWords)
        ShowHyperlink(Range(AddPositions(match.FirstIndex(), 1), match.Length()));
}

void RichText::ClearFormatting()
{
    const ::Range saved = Selection();
    const QString text = GetText();
    SetText(QString());
    SetText(text);
    SelectRange(saved);
}

QString RichText::SelectedWord() const
{
    // Growing the span one character at a time and testing the whole span each
    // time gives the same answer as this: the span grows only while it is all
    // word characters, so it grows over the word characters on either side of
    // a selection that is itself all word characters (or empty), and not at
    // all otherwise. Each character is looked at once.
    const ::Range selection = Selection();
    const QString text = GetText();
    const qint32 length = TextLength(text);
    qint32 from = AddPositions(selection.GetStart(), -1);
    qint32 to = AddPositions(from, selection.GetLength());
    if (from < 0 || to > length)
        return RangeText(selection);
    const QStringView all(text);
    if (!std::all_of(all.begin() + from, all.begin() + to, IsWordCharacter))
        return text.mid(from, to - from);
    while (to < length && IsWordCharacter(all[to]))
        ++to;
    while (from > 0 && IsWordCharacter(all[from - 1]))
        --from;
    return text.mid(from, to - from);
}

void RichText::SelectRange(const ::Range& range)
{
    RichTextBox()->SetSelStart(AddPositions(range.GetStart(), -1));
    RichTextBox()->SetSelLength(range.GetLength());
}

::Range RichText::Selection() const
{
    const qint32 start = RichTextBox()->GetSelStart();
    const qint32 length = RichTextBox()->GetSelLength();
    return Range(AddPositions(start, 1), length);
}

::Range RichText::Range(qint32 Start, qint32 Length) const
{
    ::Range range;
    range.SetStart(Start);
    range.SetLength(Length);
    return range;
}

bool RichText::IsWord(const std::optional<::Range>& range) const
{
    if (!range)
        return false;
    return IsWordText(RangeText(*range));
}

QString RichText::RangeText(const ::Range& range) const
{
    const qint32 start = range.GetStart();
    const qint32 length = range.GetLength();
    const QString text = GetText();
    if (AddPositions(start, length) > AddPositions(TextLength(text), 1))
        return QString();
    return text.mid(AddPositions(start, -1), length);
}

void RichText::SetText(const QString& Value)
{
    RichTextBox()->SetText(Value);
}

QString RichText::GetText() const
{
    return RichTextBox()->GetText();
}

void RichText::SetRichTextBox(::RichTextBox* Value)
{
    m_richTextBox = Value;
}

void RichText::ShowHyperlink(const ::Range& range)
{
    const ::Range saved = Selection();
    SelectRange(range);
    RichTextBox()->SetSelUnderline(true);
    RichTextBox()->SetSelColor(kLinkColor);
    SelectRange(saved);
}

::RichTextBox* RichText::RichTextBox() const
{
    ::RichTextBox* box = m_richTextBox.data();
    if (!box)
        throw std::logic_error("the view has no editor control");
    return box;
}
