#pragma once

#include <QString>
#include <QtGlobal>

class MatchList;
class PageEditor;

// Writes a page's text into the editor a part at a time, each with its
// links marked, so that the window shows the page's start at once and stays
// live while a long page goes in: the first part replaces the editor's text,
// the next ones go in after it as changes made outside the editor, which
// leave the caret, the view and the undo history alone. Each part is whole
// lines, never parting a CR from its LF; a line longer than a part goes in
// whole.
class PageFill {
public:
    // The units the first part holds at most; the next ones are made as
    // large as the editor takes in about StepTime, as the parts before took.
    // Each step ends with the window drawn again: shorter steps would keep
    // the window no livelier to the eye, and draw it more often than they
    // fill it.
    static constexpr qsizetype PartSize = 128 * 1024;
    static constexpr int StepTime = 40;

    // Text is to fill View, with the matches of Links (of Text), which must
    // not change while the fill goes on; nothing is written yet. Part, when
    // given, is the size of every part.
    PageFill(PageEditor& View, QString Text, const MatchList& Links, qsizetype Part = 0);

    // Writes the next part and marks its links; the last one leaves the
    // editor's looks as marking every link of the whole text would. Returns
    // whether the whole text is in now. Errors of the view go on to the
    // caller.
    bool WriteNext();

    // Whether the whole text is in. Never throws.
    bool IsWhole() const { return m_whole; }

    // How much of the text is in. Never throws.
    qsizetype Written() const { return m_written; }

private:
    qsizetype PartEnd(qsizetype from) const;

    PageEditor& m_view;
    QString m_text;
    const MatchList& m_links;
    qsizetype m_part;
    bool m_adapt;
    qsizetype m_written = 0;
    bool m_started = false;
    bool m_whole = false;
};
