#pragma once

#include "editor/page_editor.h"
#include "editor/range.h"
#include "store/page.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class RichTextBox;

// The view: an adapter around the editor control. Reads and replaces its text,
// clears formatting, marks wiki words as links and finds the word around the
// caret. Keeps no copy of the text or of the selection: every operation reads
// the control afresh. Ranges count from 1, the control's selection from 0; the
// view converts at its boundary. Position arithmetic that leaves the 32-bit
// range throws std::overflow_error; every operation but SetRichTextBox throws
// std::logic_error when no control is attached (or it is gone). Errors of the
// control go on to the caller. Shared by reference (std::shared_ptr<RichText>).
// It is the editor of the page session (PageEditor).
class RichText final : public PageEditor {
public:
    // Marks each match's span as a link (underline, colour 0xFF0000), in the
    // list's order, leaving the selection as it was. Removes no earlier link
    // look; an empty list changes nothing. The spans must lie within the text.
    void ShowHyperlinks(const MatchList& WikiWords) override;
    // Marks as ShowHyperlinks does the matches of the list whose spans lie
    // within From..To (0-based positions of the text), in the list's order;
    // the others are left alone. O(log n) to find them.
    void ShowHyperlinksWithin(const MatchList& WikiWords, qint32 From, qint32 To) override;
    // Has the control write its batch into its document now (see
    // RichTextBox).
    void WriteNow() override;
    // Writes the text back without any formatting (the empty string first,
    // then the text); the text and the selection stay as they were.
    void ClearFormatting() override;
    // The word around the caret or selection: grown right, then left, as long
    // as the whole grown span is a word. A selection that is not part of a
    // word gives its own text; a caret between non-word characters "".
    // Changes nothing.
    QString SelectedWord() const;
    // Selects the range: the control's selection start := start - 1, then its
    // length := length.
    void SelectRange(const ::Range& range) override;
    // The control's selection as a new Range (start = selection start + 1).
    ::Range Selection() const override;
    // A new Range with that start and length.
    ::Range Range(qint32 Start, qint32 Length) const
    {
        ::Range range;
        range.SetStart(Start);
        range.SetLength(Length);
        return range;
    }
    // Whether there is a range and its text is a word: one or more of A-Z,
    // a-z, 0-9 and _ ("^\w+$" in the ECMAScript dialect).
    bool IsWord(const std::optional<::Range>& range) const;
    // The span's text, or "" when it runs past the end of the text.
    QString RangeText(const ::Range& range) const;
    // Replaces the control's whole text.
    void SetText(const QString& Value) override;
    // Replaces the span's text as a change made outside the editor (another
    // program's): the user's own edits stay in the undo history, moved with
    // their text, and the caret stays with its text. The links of the lines
    // it touches are to be marked again.
    void ReplaceOutside(const ::Range& range, const QString& Text) override;
    // Puts Text after the whole text, as RichTextBox::AppendOutside does.
    void AppendOutside(const QString& Text) override;
    // Replaces the span's text as an edit of the user's, as typing over it
    // would: it can be undone, and the control reports it as a change of its
    // text; the caret ends after the new text.
    void ReplaceAsTyped(const ::Range& range, const QString& Text);
    // Replaces the control's whole text as one edit of the user's, which
    // Ctrl+Z undoes and the control reports as its change.
    void ReplaceAllAsEdit(const QString& Value);
    // The control's whole text.
    QString GetText() const override;
    QString TakeText(std::optional<TextSince>& Since) override;
    // Attaches the control; once, before any other operation.
    void SetRichTextBox(::RichTextBox* Value);
    // How far the control is scrolled down, in its own lines.
    qint32 GetScrollTop() const;
    // Scrolls the control to that line, as far as the text reaches; the text
    // and the selection stay as they are.
    void SetScrollTop(qint32 Value);

private:
    // ShowHyperlinks takes the control once for the whole list; these are
    // the steps of marking one link, on that control.
    void ShowHyperlink(::RichTextBox& box, const ::Range& range);
    void SelectRange(::RichTextBox& box, const ::Range& range);
    ::Range Selection(const ::RichTextBox& box) const;
    ::RichTextBox* RichTextBox() const;
    std::optional<std::pair<qint32, qint32>> ChangedLinks(
        const ::RichTextBox& box, const MatchList& WikiWords) const;

    QPointer<::RichTextBox> m_richTextBox;
    // The list whose links were marked last, when it was of the control's
    // text, and its revision then: the next marking of it after an edit need
    // look only where the two changed.
    std::weak_ptr<const void> m_shownLinks;
    quint64 m_shownRevision = 0;
};
