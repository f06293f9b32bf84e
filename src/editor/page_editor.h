#pragma once

#include "editor/range.h"
#include "store/unchanged_ends.h"

#include <QString>

#include <optional>

class MatchList;

// What the session of a page does with the editor that shows it: reads and
// replaces its text, follows the selection, makes another program's changes
// in it, and marks the links. Ranges count from 1, as the view's do. The view
// (RichText) is one; a test's own is another.
class PageEditor {
public:
    // The editor's whole text.
    virtual QString GetText() const = 0;
    // The whole text, with what it changed of the text this call returned
    // last where the editor knows (see Page::SetText); this one knows
    // nothing.
    virtual QString TakeText(std::optional<TextSince>& Since)
    {
        Since.reset();
        return GetText();
    }
    // Replaces the editor's whole text, with no looks; the caret goes to the
    // start, unless the selection is put elsewhere at once.
    virtual void SetText(const QString& Value) = 0;
    // The selection (a caret is one of no characters).
    virtual ::Range Selection() const = 0;
    virtual void SelectRange(const ::Range& range) = 0;
    // Replaces the span's text as a change made outside the editor: the
    // user's own edits stay in the undo history, and the caret stays with its
    // text.
    virtual void ReplaceOutside(const ::Range& range, const QString& Text) = 0;
    // Puts Text after the whole text as a change made outside the editor,
    // where the text is empty or ends with a line break that Text does not
    // join; Text takes no looks, the rest keeps its own.
    virtual void AppendOutside(const QString& Text) = 0;
    // Writes the text back without any looks; the text and the selection stay.
    virtual void ClearFormatting() = 0;
    // Marks each match's span as a link, leaving the selection as it was.
    virtual void ShowHyperlinks(const MatchList& WikiWords) = 0;
    // Marks so the matches whose spans lie within From..To (0-based).
    virtual void ShowHyperlinksWithin(const MatchList& WikiWords, qint32 From, qint32 To) = 0;
    // Puts what was written so far into the editor's display at once, rather
    // than when the window next waits for events.
    virtual void WriteNow() = 0;

protected:
    ~PageEditor() = default;
};
