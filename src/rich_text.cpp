#include "rich_text.h"

#include "platform/rich_text_box.h"

#include <limits>
#include <locale>
#include <regex>
#include <stdexcept>

namespace {

constexpr quint32 kLinkColor = 0xFF0000; // 0x00BBGGRR: pure blue

// The word pattern in the ECMAScript dialect, where \w is exactly A-Z, a-z,
// 0-9 and _, and $ matches only at the very end (Perl's $ also matches before
// a final line break, which would make "Word\n" a word). The classic locale
// keeps \w from taking in any other letter.
bool IsWordText(const QString& text)
{
    static const std::regex pattern = [] {
        std::regex word;
        word.imbue(std::locale::classic());
        word.assign(R"(^\w+$)", std::regex::ECMAScript);
        return word;
    }();
    return std::regex_search(text.toStdString(), pattern);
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
    ::Range word = Selection();
    for (::Range right = word.ExtendRight(); IsWord(right); right = word.ExtendRight())
        word = right;
    for (std::optional<::Range> left = word.ExtendLeft(); IsWord(left); left = word.ExtendLeft())
        word = *left;
    return RangeText(word);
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
    if (!m_richTextBox)
        throw std::logic_error("the view has no editor control");
    return m_richTextBox.data();
}
