#include "editor/rich_text.h"

#include "editor/rich_text_box.h"
#include "store/word_characters.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

constexpr quint32 kLinkColor = 0xFF0000; // 0x00BBGGRR: pure blue

// The word characters are the wiki words' own: one definition for both.
bool IsWordCharacterOf(QChar c)
{
    return IsWordCharacter(c);
}

// Whether the text matches "^\\w+$" with no flags: not empty, and every
// character a word character ($ matches only at the very end, so a final line
// break does not pass).
bool IsWordText(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), IsWordCharacterOf);
}

qint32 TextLength(const QString& text)
{
    if (text.size() > std::numeric_limits<qint32>::max())
        throw std::overflow_error("text longer than the 32-bit range");
    return qint32(text.size());
}

} // namespace

// The steps of marking a link are defined first, so that the loop over the
// links of a page has them inline: the control's selection members are inline
// too, and the whole mark is a few integer operations.

Q_ALWAYS_INLINE ::Range RichText::Selection(const ::RichTextBox& box) const
{
    const qint32 start = box.GetSelStart();
    const qint32 length = box.GetSelLength();
    return Range(AddPositions(start, 1), length);
}

Q_ALWAYS_INLINE void RichText::SelectRange(::RichTextBox& box, const ::Range& range)
{
    box.SetSelStart(AddPositions(range.GetStart(), -1));
    box.SetSelLength(range.GetLength());
}

Q_ALWAYS_INLINE void RichText::ShowHyperlink(::RichTextBox& box, const ::Range& range)
{
    const ::Range saved = Selection(box);
    SelectRange(box, range);
    box.SetSelUnderline(true);
    box.SetSelColor(kLinkColor);
    SelectRange(box, saved);
}

void RichText::ShowHyperlinks(const MatchList& WikiWords)
{
    ::RichTextBox* shown = m_richTextBox.data();
    const std::optional<std::pair<qint32, qint32>> changed
        = shown ? ChangedLinks(*shown, WikiWords) : std::nullopt;
    if (changed) {
        // The looks outside the span are the links marked last, where the
        // edit moved them: only the links within it are marked again.
        for (size_t i = WikiWords.FirstEndingAfter(changed->first); i < WikiWords.size(); ++i) {
            const Match match = WikiWords[i];
            if (match.FirstIndex() >= changed->second)
                break;
            ShowHyperlink(*shown, Range(AddPositions(match.FirstIndex(), 1), match.Length()));
        }
        shown->KeepLooksOutside(changed->first, changed->second);
    } else {
        // The control is taken once, as the first link is marked: nothing
        // that marking a link calls can remove it.
        ::RichTextBox* box = nullptr;
        for (const Match& match : WikiWords) {
            const ::Range range = Range(AddPositions(match.FirstIndex(), 1), match.Length());
            if (!box)
                box = RichTextBox();
            ShowHyperlink(*box, range);
        }
    }
    m_shownLinks = shown && WikiWords.IsOf(shown->GetText()) ? WikiWords.Handle()
                                                             : std::weak_ptr<const void>();
    m_shownRevision = WikiWords.Revision();
}

void RichText::ShowHyperlinksWithin(const MatchList& WikiWords, qint32 From, qint32 To)
{
    ::RichTextBox* box = nullptr;
    for (size_t i = WikiWords.FirstEndingAfter(From); i < WikiWords.size(); ++i) {
        const Match match = WikiWords[i];
        if (match.FirstIndex() >= To || match.FirstIndex() + match.Length() > To)
            break;
        if (match.FirstIndex() < From)
            continue;
        if (!box)
            box = RichTextBox();
        ShowHyperlink(*box, Range(AddPositions(match.FirstIndex(), 1), match.Length()));
    }
}

void RichText::WriteNow()
{
    RichTextBox()->WriteBatchNow();
}

// When the control is writing its text again after ClearFormatting, and the
// list is the one shown last, as one update of it for the text's edits since:
// the span where the links to mark may differ from the looks that the last
// marking left, widened over every link it cuts.
std::optional<std::pair<qint32, qint32>> RichText::ChangedLinks(
    const ::RichTextBox& box, const MatchList& WikiWords) const
{
    const std::weak_ptr<const void> handle = WikiWords.Handle();
    const std::owner_less<std::weak_ptr<const void>> before;
    if (handle.expired() || before(m_shownLinks, handle) || before(handle, m_shownLinks)
        || !WikiWords.IsOf(box.GetText()))
        return std::nullopt;
    std::optional<std::pair<qint32, qint32>> span = box.LooksChangedSinceRewrite();
    if (!span)
        return std::nullopt;
    const auto join = [&span](std::pair<qint32, qint32> more) {
        if (more.first >= more.second)
            return;
        if (span->first >= span->second)
            *span = more;
        else
            *span = { qMin(span->first, more.first), qMax(span->second, more.second) };
    };
    if (WikiWords.Revision() == m_shownRevision + 1 && WikiWords.LastChange())
        join(*WikiWords.LastChange());
    else if (WikiWords.Revision() != m_shownRevision)
        return std::nullopt;
    if (span->first >= span->second)
        return span;
    const size_t first = WikiWords.FirstEndingAfter(span->first);
    if (first < WikiWords.size())
        span->first = qMin(span->first, WikiWords[first].FirstIndex());
    const size_t last = WikiWords.FirstEndingAfter(span->second - 1);
    if (last < WikiWords.size() && WikiWords[last].FirstIndex() < span->second)
        span->second = qMax(span->second, WikiWords[last].FirstIndex() + WikiWords[last].Length());
    return span;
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
    if (!std::all_of(all.begin() + from, all.begin() + to, IsWordCharacterOf))
        return text.mid(from, to - from);
    while (to < length && IsWordCharacter(all[to]))
        ++to;
    while (from > 0 && IsWordCharacter(all[from - 1]))
        --from;
    return text.mid(from, to - from);
}

void RichText::SelectRange(const ::Range& range)
{
    SelectRange(*RichTextBox(), range);
}

::Range RichText::Selection() const
{
    return Selection(*RichTextBox());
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

void RichText::ReplaceOutside(const ::Range& range, const QString& Text)
{
    RichTextBox()->ReplaceOutside(range.GetStart() - 1, range.GetLength(), Text);
}

void RichText::ReplaceAsTyped(const ::Range& range, const QString& Text)
{
    RichTextBox()->ReplaceAsTyped(range.GetStart() - 1, range.GetLength(), Text);
}

void RichText::ReplaceAllAsEdit(const QString& Value)
{
    RichTextBox()->ReplaceAllAsEdit(Value);
}

void RichText::AppendOutside(const QString& Text)
{
    RichTextBox()->AppendOutside(Text);
}

QString RichText::TakeText(std::optional<TextSince>& Since)
{
    return RichTextBox()->TakeText(Since);
}

QString RichText::GetText() const
{
    return RichTextBox()->GetText();
}

void RichText::SetRichTextBox(::RichTextBox* Value)
{
    m_richTextBox = Value;
}

qint32 RichText::GetScrollTop() const
{
    return RichTextBox()->GetScrollTop();
}

void RichText::SetScrollTop(qint32 Value)
{
    RichTextBox()->SetScrollTop(Value);
}

::RichTextBox* RichText::RichTextBox() const
{
    ::RichTextBox* box = m_richTextBox.data();
    if (!box)
        throw std::logic_error("the view has no editor control");
    return box;
}
