#pragma once

#include "page.h"
#include "range.h"

#include <QPointer>
#include <QString>

#include <optional>

class RichTextBox;

// The view: an adapter around the editor control. Reads and replaces its text,
// clears formatting, marks wiki words as links and finds the word around the
// caret. Keeps no copy of the text or of the selection. Shared by reference
// (std::shared_ptr<RichText>).
class RichText {
public:
    // Marks each match's span as a link (underline, colour 0xFF0000), leaving
    // the selection as it was.
    void ShowHyperlinks(const MatchList& WikiWords);
    // Writes the text back without any formatting; text and selection stay.
    void ClearFormatting();
    // The word around the caret or selection, or the selection's own text
    // when that is not part of a word.
    QString SelectedWord() const;
    void SelectRange(const ::Range& range);
    ::Range Selection() const;
    ::Range Range(qint32 Start, qint32 Length) const;
    bool IsWord(const std::optional<::Range>& range) const;
    // The span's text, or "" when it runs past the end of the text.
    QString RangeText(const ::Range& range) const;
    void SetText(const QString& Value);
    QString GetText() const;
    // Attaches the control; once, before any other operation.
    void SetRichTextBox(::RichTextBox* Value);

private:
    void ShowHyperlink(const ::Range& range);
    ::RichTextBox* RichTextBox() const;

    QPointer<::RichTextBox> m_richTextBox;
};
