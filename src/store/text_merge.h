#pragma once

#include <QString>

#include <optional>
#include <vector>

// One replacement in a text: the Length characters from Position (0-based,
// in UTF-16 code units as the editor counts) give way to Text.
struct TextChange {
    qint32 position = 0;
    qint32 length = 0;
    QString text;

    bool operator==(const TextChange&) const = default;
};

// The user's edit as one change of the text it was made on: the span where
// Base and Edited differ, from the first character that differs to the last.
// Where a run of equal characters leaves its place open (a letter typed into
// "ll"), the change is put so that it ends at Caret, the caret's position in
// Edited after the edit, as far as the texts allow. Never throws.
TextChange EditBetween(const QString& Base, const QString& Edited, qint32 Caret);

// The user's edit put into a version of the page that another program made.
struct MergedEdit {
    // The other program's text with the edit in it.
    QString text;
    // Where the edit's own text ends in it: the caret's place.
    qint32 caret = 0;
    // The other program's changes as changes of the user's text (Base with
    // the edit), from the last in the text to the first, so that each can be
    // made in turn at the position it names and the result is text.
    std::vector<TextChange> outside;
};

// Puts Edit, a change of Base, into Theirs, a version of Base that another
// program changed. Where the text that the edit replaced, and the characters
// right beside it, are in Theirs as they were in Base, with changes above,
// below or around them only, the edit goes in there; text that both inserted
// at the same place is kept, the user's first (so that it stays after the
// character it was typed after), but the other program's first where it put
// whole lines at the start of the user's line (they go above it) or where a
// CR at the end of the user's text and an LF at the start of the other's
// would read as one line break. Returns nothing when the other program
// changed that text (the same text changed twice), emptied the page, or wrote
// a page that was empty. Never throws.
std::optional<MergedEdit> MergeEdit(
    const QString& Base, const TextChange& Edit, const QString& Theirs);

// Two versions of a text that two devices made apart from Base, put into one:
// each change either made to Base is in it. Where both changed one place, a
// change that both made goes in once, and of two where one text holds the
// whole of the other (one side made the change, then typed on) the one that
// holds both; where both typed at one place, the words both typed go in once
// and the others of each in the order of their texts (so that both devices
// put them together alike). Returns nothing when both changed the same text
// otherwise, one deleted what the other changed, or both wrote into an empty
// Base. The result is the same with Mine and Theirs swapped. Never throws.
std::optional<QString> MergeTexts(const QString& Base, const QString& Mine, const QString& Theirs);

// Mine and Theirs, two versions of one page, merged (MergeTexts) from the one
// of Bases, earlier versions of the page, newest first, that keeps the most of
// both: the fewest of their characters left out; of bases that keep as much,
// the newest. A base that is Mine or Theirs itself counts only where the
// other holds all of it. Returns nothing when no base merges them. Never
// throws.
std::optional<QString> MergeOnBestBase(
    const std::vector<QString>& Bases, const QString& Mine, const QString& Theirs);

// As MergeOnBestBase, for Mine, the editor's text with its caret at Caret:
// the merged text, the caret after the same text in it, and what the merge
// changed in Mine, as changes from the last in the text to the first.
std::optional<MergedEdit> MergeOnBestBase(
    const std::vector<QString>& Bases, const QString& Mine, qint32 Caret, const QString& Theirs);

// Where Position (0-based) in Before stands in After, a version of Before
// that another program made: after the same text, the text before it that is
// still there, never at the same number. Changes above and below move it with
// its text; text inserted at it goes after it, but whole lines put at the
// start of its line go above that line; a change that replaced the text right
// before it leaves it after the replacement; one around it puts it where the
// text before it that is still there ends. Texts are compared by
// lines, then each changed run of lines by words (runs of word characters, and
// each other character), each change narrowed to the characters that differ.
// Never throws.
qint32 PositionAfterSameText(const QString& Before, const QString& After, qint32 Position);

// As PositionAfterSameText, for each of Positions, with one comparison of the
// texts.
std::vector<qint32> PositionsAfterSameText(
    const QString& Before, const QString& After, std::vector<qint32> Positions);
