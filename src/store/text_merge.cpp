#include "store/text_merge.h"

#include "store/unchanged_ends.h"
#include "store/word_characters.h"

#include <QHashFunctions>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace {

// A span of Base that the other program replaced with a span of Theirs.
struct Hunk {
    qsizetype baseFrom;
    qsizetype baseTo;
    qsizetype theirsFrom;
    qsizetype theirsTo;
};

// One line of a text, with its line break; the last may have none.
struct Line {
    qsizetype from;
    qsizetype to;
    size_t hash;
};

std::vector<Line> LinesOf(QStringView text, qsizetype from, qsizetype to)
{
    std::vector<Line> lines;
    while (from < to) {
        qsizetype end = text.indexOf(u'\n', from);
        end = end < 0 || end >= to ? to : end + 1;
        lines.push_back({ from, end, qHash(text.sliced(from, end - from)) });
        from = end;
    }
    return lines;
}

// How much work the line comparison may take, in steps of its search, before
// it takes the whole differing middle for one change: a page rewritten from
// top to bottom is one change, however it is compared.
constexpr qsizetype MostWork = 20'000'000;
// And how many lines it may find inserted or deleted: going back through the
// search keeps a record of each step, which grows with their square.
constexpr qsizetype MostSteps = 1000;

// The runs of lines that a and b have in common, in order, as the pairs
// (index in a, index in b, count), by the shortest edit script (Myers): the
// fewest lines inserted and deleted. Nothing when that takes too much work.
struct Run {
    qsizetype a;
    qsizetype b;
    qsizetype count;
};

std::optional<std::vector<Run>> CommonRuns(
    const std::vector<Line>& a, QStringView aText, const std::vector<Line>& b, QStringView bText)
{
    const qsizetype n = qsizetype(a.size());
    const qsizetype m = qsizetype(b.size());
    const auto same = [&](qsizetype x, qsizetype y) {
        return a[size_t(x)].hash == b[size_t(y)].hash
            && aText.sliced(a[size_t(x)].from, a[size_t(x)].to - a[size_t(x)].from)
            == bText.sliced(b[size_t(y)].from, b[size_t(y)].to - b[size_t(y)].from);
    };
    const qsizetype most = n + m;
    // v[k + offset]: the furthest x reached on diagonal k = x - y.
    const qsizetype offset = most + 1;
    std::vector<qsizetype> v(size_t(2 * most + 3), 0);
    // What v held on the diagonals -d-1..d+1 before each step d, to go back.
    std::vector<std::vector<qsizetype>> trace;
    qsizetype work = 0;
    qsizetype steps = -1;
    for (qsizetype d = 0; d <= most && steps < 0; ++d) {
        trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x
                = k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)])
                ? v[size_t(offset + k + 1)]
                : v[size_t(offset + k - 1)] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && same(x, y)) {
                ++x;
                ++y;
                ++work;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                steps = d;
                break;
            }
        }
        work += d + 1;
        if (steps < 0 && (work > MostWork || d >= MostSteps))
            return std::nullopt;
    }

    std::vector<Run> runs;
    qsizetype x = n;
    qsizetype y = m;
    for (qsizetype d = steps; d >= 0; --d) {
        const std::vector<qsizetype>& before = trace[size_t(d)];
        // before[i] holds diagonal i - d - 1.
        const auto at = [&](qsizetype k) { return before[size_t(k + d + 1)]; };
        const qsizetype k = x - y;
        qsizetype startX = 0;
        qsizetype startY = 0;
        if (d > 0) {
            const qsizetype previousK
                = k == -d || (k != d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
            const qsizetype previousX = at(previousK);
            const qsizetype previousY = previousX - previousK;
            // The step itself: one line inserted or deleted.
            startX = previousK == k + 1 ? previousX : previousX + 1;
            startY = startX - k;
            if (x > startX)
                runs.push_back({ startX, startY, x - startX });
            x = previousX;
            y = previousY;
        } else if (x > 0) {
            runs.push_back({ 0, 0, x });
        }
    }
    std::reverse(runs.begin(), runs.end());
    return runs;
}

// Hunk narrowed to the characters that differ: what it keeps at its ends is
// no change.
Hunk Narrowed(Hunk hunk, QStringView base, QStringView theirs)
{
    const qsizetype front = CommonStart(base.sliced(hunk.baseFrom, hunk.baseTo - hunk.baseFrom),
        theirs.sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom));
    hunk.baseFrom += front;
    hunk.theirsFrom += front;
    const qsizetype back = CommonEnd(base.sliced(hunk.baseFrom, hunk.baseTo - hunk.baseFrom),
        theirs.sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom));
    hunk.baseTo -= back;
    hunk.theirsTo -= back;
    return hunk;
}

// A span of Whole that Part leaves out, and where in Part it stands.
struct Gap {
    qsizetype at;
    qsizetype from;
    qsizetype to;
};

// The spans of Whole between its characters that Part has, where Part is
// Whole with characters left out (matched from the start): what was put
// around and between the characters that are still there. Nothing when Part
// is no such text of Whole, or not shorter.
std::optional<std::vector<Gap>> GapsAround(QStringView Part, QStringView Whole)
{
    if (Part.isEmpty() || Part.size() >= Whole.size())
        return std::nullopt;
    std::vector<Gap> gaps;
    qsizetype w = 0;
    for (qsizetype p = 0; p < Part.size(); ++p) {
        const qsizetype found = Whole.indexOf(Part[p], w);
        if (found < 0)
            return std::nullopt;
        if (found > w)
            gaps.push_back({ p, w, found });
        w = found + 1;
    }
    if (w < Whole.size())
        gaps.push_back({ Part.size(), w, Whole.size() });
    return gaps;
}

// Appends hunk, narrowed, to hunks; in pieces where one side is the other's
// text with characters put around and between its own: text put around and
// between characters that are still there is a change at each place, not one
// change of them (two windows typing at one place in turns leave such texts).
void AddNarrowed(Hunk hunk, QStringView base, QStringView theirs, std::vector<Hunk>& hunks)
{
    hunk = Narrowed(hunk, base, theirs);
    const QStringView removed = base.sliced(hunk.baseFrom, hunk.baseTo - hunk.baseFrom);
    const QStringView put = theirs.sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom);
    if (const std::optional<std::vector<Gap>> inserted = GapsAround(removed, put)) {
        for (const Gap& gap : *inserted)
            hunks.push_back({ hunk.baseFrom + gap.at, hunk.baseFrom + gap.at,
                hunk.theirsFrom + gap.from, hunk.theirsFrom + gap.to });
        return;
    }
    if (const std::optional<std::vector<Gap>> deleted = GapsAround(put, removed)) {
        for (const Gap& gap : *deleted)
            hunks.push_back({ hunk.baseFrom + gap.from, hunk.baseFrom + gap.to,
                hunk.theirsFrom + gap.at, hunk.theirsFrom + gap.at });
        return;
    }
    hunks.push_back(hunk);
}

// Appends to hunks the spans of base and theirs between the runs of units
// (lines or words) that the two have in common, each narrowed; the units
// cover base up to baseEnd and theirs up to theirsEnd.
void AddHunksBetween(const std::vector<Line>& baseUnits, const std::vector<Line>& theirUnits,
    std::vector<Run> runs, qsizetype baseEnd, qsizetype theirsEnd, QStringView base,
    QStringView theirs, std::vector<Hunk>& hunks)
{
    // The end of both, as a run of no units.
    runs.push_back({ qsizetype(baseUnits.size()), qsizetype(theirUnits.size()), 0 });
    const auto baseAt = [&](qsizetype unit) {
        return unit < qsizetype(baseUnits.size()) ? baseUnits[size_t(unit)].from : baseEnd;
    };
    const auto theirsAt = [&](qsizetype unit) {
        return unit < qsizetype(theirUnits.size()) ? theirUnits[size_t(unit)].from : theirsEnd;
    };
    qsizetype a = 0;
    qsizetype b = 0;
    for (const Run& run : runs) {
        if (run.a > a || run.b > b)
            AddNarrowed(
                { baseAt(a), baseAt(run.a), theirsAt(b), theirsAt(run.b) }, base, theirs, hunks);
        a = run.a + run.count;
        b = run.b + run.count;
    }
}

// The places where Theirs differs from Base, in text order and apart, each
// as narrow as the characters allow: lines are compared first, so that
// changes above and below one place are told apart, and each changed run of
// lines is then narrowed to the characters that differ.
std::vector<Hunk> Differences(QStringView base, QStringView theirs)
{
    const UnchangedEnds same = UnchangedBetween(base, theirs);
    qsizetype prefix = same.front;
    qsizetype suffix = same.back;
    if (prefix == base.size() && prefix == theirs.size())
        return {};
    // The lines are compared whole: the common start ends at a line's start,
    // and the common end starts at one.
    prefix = base.first(prefix).lastIndexOf(u'\n') + 1;
    const qsizetype suffixBreak = base.last(suffix).indexOf(u'\n');
    suffix = suffixBreak < 0 ? 0 : suffix - suffixBreak - 1;
    const qsizetype baseEnd = base.size() - suffix;
    const qsizetype theirsEnd = theirs.size() - suffix;

    const std::vector<Line> baseLines = LinesOf(base, prefix, baseEnd);
    const std::vector<Line> theirLines = LinesOf(theirs, prefix, theirsEnd);
    std::vector<Run> runs;
    if (const auto found = CommonRuns(baseLines, base, theirLines, theirs))
        runs = *found;
    std::vector<Hunk> hunks;
    AddHunksBetween(
        baseLines, theirLines, std::move(runs), baseEnd, theirsEnd, base, theirs, hunks);
    return hunks;
}

// The words of text[from, to): each run of word characters is one, and each
// other character is one of its own.
std::vector<Line> WordsOf(QStringView text, qsizetype from, qsizetype to)
{
    std::vector<Line> words;
    while (from < to) {
        qsizetype end = from + 1;
        if (IsWordCharacter(text[from].unicode())) {
            while (end < to && IsWordCharacter(text[end].unicode()))
                ++end;
        }
        words.push_back({ from, end, qHash(text.sliced(from, end - from)) });
        from = end;
    }
    return words;
}

// The differences as above, with each changed run of lines compared again by
// words: a line changed in two places is two changes, and the words between
// them are still there.
std::vector<Hunk> WordDifferences(QStringView base, QStringView theirs)
{
    std::vector<Hunk> hunks;
    for (const Hunk& hunk : Differences(base, theirs)) {
        const std::vector<Line> baseWords = WordsOf(base, hunk.baseFrom, hunk.baseTo);
        const std::vector<Line> theirWords = WordsOf(theirs, hunk.theirsFrom, hunk.theirsTo);
        std::optional<std::vector<Run>> runs;
        if (!baseWords.empty() && !theirWords.empty())
            runs = CommonRuns(baseWords, base, theirWords, theirs);
        // Only words still there are the text before a place: a space or a
        // stop that two unlike lines share is no part of either.
        if (runs) {
            std::erase_if(*runs, [&](const Run& run) {
                for (qsizetype i = run.a; i < run.a + run.count; ++i) {
                    if (IsWordCharacter(base[baseWords[size_t(i)].from].unicode()))
                        return false;
                }
                return true;
            });
        }
        if (!runs || runs->empty()) {
            hunks.push_back(hunk);
            continue;
        }
        AddHunksBetween(baseWords, theirWords, std::move(*runs), hunk.baseTo, hunk.theirsTo, base,
            theirs, hunks);
    }
    return hunks;
}

// Whether Inserted, put into Text at At, is whole lines put above the line
// that starts there.
bool IsLinesAbove(QStringView Text, qsizetype At, QStringView Inserted)
{
    const bool lineStart = At == 0 || Text[At - 1] == u'\n' || Text[At - 1] == u'\r';
    return lineStart && (Inserted.endsWith(u'\n') || Inserted.endsWith(u'\r'));
}

// Whether First followed by Second puts a CR of the one just before an LF
// of the other, which read together as one line break.
bool JoinsLineBreaks(QStringView First, QStringView Second)
{
    return First.endsWith(u'\r') && Second.startsWith(u'\n');
}

} // namespace

TextChange EditBetween(const QString& Base, const QString& Edited, qint32 Caret)
{
    const qsizetype baseSize = Base.size();
    const qsizetype editedSize = Edited.size();
    const qsizetype caret = std::clamp(qsizetype(Caret), qsizetype(0), editedSize);
    const qsizetype shorter = std::min(baseSize, editedSize);
    // The end first, kept from reaching before the caret, so that a run of
    // equal characters puts the change where the caret says it was made.
    const qsizetype suffix = CommonEnd(Base, Edited, editedSize - caret);
    const qsizetype prefix = CommonStart(Base, Edited, shorter - suffix);
    return { qint32(prefix), qint32(baseSize - suffix - prefix),
        Edited.mid(prefix, editedSize - suffix - prefix) };
}

namespace {

// A piece of the user's edit, as a span of Base and the text put there.
struct Piece {
    qsizetype from;
    qsizetype to;
    QStringView text;
};

// The user's edit in pieces, one at each place, where its text is the
// replaced text with characters put around and between, or the other way
// round, as the edits not yet saved leave it when the other program's text
// came between them (a key typed before another program's, one after): each
// piece then meets the other program's changes on its own.
std::vector<Piece> PiecesOf(const QString& base, qsizetype from, qsizetype to, QStringView text)
{
    const QStringView removed = QStringView(base).sliced(from, to - from);
    std::vector<Piece> pieces;
    if (const std::optional<std::vector<Gap>> inserted = GapsAround(removed, text)) {
        for (const Gap& gap : *inserted)
            pieces.push_back(
                { from + gap.at, from + gap.at, text.sliced(gap.from, gap.to - gap.from) });
        return pieces;
    }
    if (const std::optional<std::vector<Gap>> deleted = GapsAround(text, removed)) {
        for (const Gap& gap : *deleted)
            pieces.push_back({ from + gap.from, from + gap.to, QStringView() });
        return pieces;
    }
    return { { from, to, text } };
}

} // namespace

std::optional<MergedEdit> MergeEdit(
    const QString& Base, const TextChange& Edit, const QString& Theirs)
{
    // An emptied page is no change beside the edit, whatever it touched: it is
    // how a page is deleted, and how a program starts to write it anew.
    if (Theirs.isEmpty() && !Base.isEmpty())
        return std::nullopt;
    // On an empty page each text is all of the page: the user's text kept
    // over an emptying, a program writing it anew. Both would go in whole.
    if (Base.isEmpty() && !Theirs.isEmpty() && !Edit.text.isEmpty())
        return std::nullopt;
    const qsizetype from = std::clamp(qsizetype(Edit.position), qsizetype(0), Base.size());
    const qsizetype to = std::clamp(from + Edit.length, from, Base.size());
    const std::vector<Piece> pieces = PiecesOf(Base, from, to, Edit.text);

    // Text that the other program inserted where the user did, and that the
    // user's own holds whole, is the user's text come back (a sync tool that
    // merged a copy of this window's earlier save): it goes in once, as the
    // user's.
    for (const Hunk& hunk : Differences(Base, Theirs)) {
        if (hunk.baseFrom != hunk.baseTo || hunk.theirsTo == hunk.theirsFrom)
            continue;
        const QStringView inserted
            = QStringView(Theirs).sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom);
        for (const Piece& piece : pieces) {
            if (piece.from == piece.to && piece.from == hunk.baseFrom
                && piece.text.contains(inserted)) {
                QString without = Theirs;
                without.remove(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom);
                return MergeEdit(Base, Edit, without);
            }
        }
    }

    // The other program's changes and the user's pieces, in the order they
    // go into the text; each change knows how much the pieces before it
    // grew the user's text.
    struct Outside {
        Hunk hunk;
        qsizetype grownBefore;
    };
    std::vector<Outside> outside;
    // For each piece, how much the changes before it grew the other's text,
    // and so for the end of the edit, where the caret is.
    std::vector<qsizetype> shifts(pieces.size(), 0);
    qsizetype caretShift = 0;
    for (const Hunk& hunk : Differences(Base, Theirs)) {
        const QStringView inserted
            = QStringView(Theirs).sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom);
        const qsizetype grownByHunk
            = (hunk.theirsTo - hunk.theirsFrom) - (hunk.baseTo - hunk.baseFrom);
        qsizetype grownBefore = 0;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const Piece& piece = pieces[p];
            // The text right beside a piece is part of what it was made on: a
            // change there, or in it, is a change of the same text. Only two
            // insertions at one place both go in, the user's first, so that
            // it stays after the character it was typed after; lines that the
            // other program put at the start of the user's line go above it;
            // and a CR of one and an LF of the other never become one line
            // break.
            const bool bothInserted = hunk.baseFrom == hunk.baseTo && piece.from == piece.to
                && hunk.baseFrom == piece.from;
            const bool userFirst = bothInserted && !IsLinesAbove(Base, piece.from, inserted)
                && !JoinsLineBreaks(piece.text, inserted);
            const bool before = hunk.baseTo < piece.from || (bothInserted && !userFirst);
            const bool after = hunk.baseFrom > piece.to || userFirst;
            if (!before && !after)
                return std::nullopt;
            if (before)
                shifts[p] += grownByHunk;
            else
                grownBefore += piece.text.size() - (piece.to - piece.from);
            // Text put at the end of the edit goes after the caret, unless it
            // went before the user's own text there.
            if (p + 1 == pieces.size()
                && (hunk.baseTo < to || (hunk.baseTo == to && (hunk.baseFrom < to || before))))
                caretShift += grownByHunk;
        }
        outside.push_back({ hunk, grownBefore });
    }

    MergedEdit merged;
    for (auto change = outside.crbegin(); change != outside.crend(); ++change) {
        const Hunk& hunk = change->hunk;
        merged.outside.push_back(
            { qint32(hunk.baseFrom + change->grownBefore), qint32(hunk.baseTo - hunk.baseFrom),
                Theirs.mid(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom) });
    }
    // The pieces go into the other's text where its changes moved them.
    merged.text = Theirs;
    qsizetype grownByPieces = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        const qsizetype at = piece.from + shifts[p] + grownByPieces;
        merged.text.replace(at, piece.to - piece.from, piece.text.toString());
        grownByPieces += piece.text.size() - (piece.to - piece.from);
    }
    merged.caret = qint32(to + caretShift + grownByPieces);
    return merged;
}

namespace {

// The words of text, each with the white space after it, as units of the
// comparison.
std::vector<Line> WordsWithSpaceOf(QStringView text)
{
    std::vector<Line> words;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        while (end < text.size() && text[end].isSpace())
            ++end;
        words.push_back({ from, end, qHash(text.sliced(from, end - from)) });
        from = end;
    }
    return words;
}

// Two texts typed at one place, put together word by word: the words both
// have once, and where they differ the words of each, in the order of their
// texts, so that both devices put them alike. Nothing when the comparison
// takes too much work.
std::optional<QString> Together(QStringView mine, QStringView theirs)
{
    const std::vector<Line> mineWords = WordsWithSpaceOf(mine);
    const std::vector<Line> theirWords = WordsWithSpaceOf(theirs);
    std::optional<std::vector<Run>> runs = CommonRuns(mineWords, mine, theirWords, theirs);
    if (!runs)
        return std::nullopt;
    runs->push_back({ qsizetype(mineWords.size()), qsizetype(theirWords.size()), 0 });
    const auto at = [](const std::vector<Line>& words, QStringView text, qsizetype word) {
        return word < qsizetype(words.size()) ? words[size_t(word)].from : text.size();
    };
    QString both;
    qsizetype a = 0;
    qsizetype b = 0;
    for (const Run& run : *runs) {
        const QStringView onlyMine = mine.sliced(
            at(mineWords, mine, a), at(mineWords, mine, run.a) - at(mineWords, mine, a));
        const QStringView onlyTheirs = theirs.sliced(
            at(theirWords, theirs, b), at(theirWords, theirs, run.b) - at(theirWords, theirs, b));
        // A word cut short on one side, still being typed there, is the
        // same word.
        if (onlyTheirs.contains(onlyMine)) {
            both.append(onlyTheirs);
        } else if (onlyMine.contains(onlyTheirs)) {
            both.append(onlyMine);
        } else {
            both.append(onlyMine < onlyTheirs ? onlyMine : onlyTheirs);
            both.append(onlyMine < onlyTheirs ? onlyTheirs : onlyMine);
        }
        both.append(mine.sliced(at(mineWords, mine, run.a),
            at(mineWords, mine, run.a + run.count) - at(mineWords, mine, run.a)));
        a = run.a + run.count;
        b = run.b + run.count;
    }
    return both;
}

// What Text, a version of base, has for the span of base from lo to hi, given
// its hunks from first to last that lie in the span; outside them the text is
// base's.
QStringView SpanIn(QStringView text, const std::vector<Hunk>& hunks, size_t first, size_t last,
    qsizetype lo, qsizetype hi)
{
    const Hunk& front = hunks[first];
    const Hunk& back = hunks[last - 1];
    const qsizetype from = front.theirsFrom - (front.baseFrom - lo);
    const qsizetype to = back.theirsTo + (hi - back.baseTo);
    return text.sliced(from, to - from);
}

// The one text for a span of the base that both sides changed, to mine and
// to theirs; nothing when they changed it apart.
std::optional<QString> Reconciled(QStringView base, QStringView mine, QStringView theirs)
{
    if (mine == theirs)
        return mine.toString();
    // A deletion beside a change of the same text is the same text changed
    // twice: neither holds the other's intent.
    if (!base.isEmpty() && (mine.isEmpty() || theirs.isEmpty()))
        return std::nullopt;
    // One made the change, then typed on.
    if (mine.contains(theirs))
        return mine.toString();
    if (theirs.contains(mine))
        return theirs.toString();
    // Both typed at one place: all of what each typed goes in.
    if (base.isEmpty())
        return Together(mine, theirs);
    return std::nullopt;
}

// How many characters of Text the merged text leaves out.
qsizetype LeftOut(const QString& text, const QString& merged)
{
    qsizetype count = 0;
    for (const Hunk& hunk : Differences(text, merged))
        count += hunk.baseTo - hunk.baseFrom;
    return count;
}

qint32 PlaceAfterSameText(
    QStringView before, QStringView after, const std::vector<Hunk>& hunks, qsizetype position)
{
    qsizetype shift = 0;
    for (const Hunk& hunk : hunks) {
        // Text inserted at the place goes after it, but lines put at the
        // start of its line go above that line, as the merge puts them.
        if (position == hunk.baseFrom && hunk.baseFrom == hunk.baseTo
            && IsLinesAbove(
                before, position, after.sliced(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom)))
            return qint32(hunk.theirsTo);
        if (position <= hunk.baseFrom)
            break;
        if (position < hunk.baseTo)
            return qint32(hunk.theirsFrom);
        if (position == hunk.baseTo)
            return qint32(hunk.theirsTo);
        shift = hunk.theirsTo - hunk.baseTo;
    }
    return qint32(position + shift);
}

} // namespace

std::optional<QString> MergeTexts(const QString& Base, const QString& Mine, const QString& Theirs)
{
    if (Mine == Theirs || Theirs == Base)
        return Mine;
    if (Mine == Base)
        return Theirs;
    // Two texts written into an empty page have nothing in common: each is
    // all of the page.
    if (Base.isEmpty())
        return std::nullopt;
    const std::vector<Hunk> mine = Differences(Base, Mine);
    const std::vector<Hunk> theirs = Differences(Base, Theirs);
    QString merged;
    merged.reserve(std::max(Mine.size(), Theirs.size()));
    // The base is copied up to here; the hunks before i and j are merged.
    qsizetype copied = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < mine.size() || j < theirs.size()) {
        // A place both changed is every hunk of either side that overlaps or
        // touches it, however far that reaches.
        const size_t firstMine = i;
        const size_t firstTheirs = j;
        const bool mineFirst
            = j == theirs.size() || (i < mine.size() && mine[i].baseFrom <= theirs[j].baseFrom);
        const qsizetype lo = mineFirst ? mine[i].baseFrom : theirs[j].baseFrom;
        qsizetype hi = lo;
        for (;;) {
            if (i < mine.size() && mine[i].baseFrom <= hi) {
                hi = std::max(hi, mine[i++].baseTo);
            } else if (j < theirs.size() && theirs[j].baseFrom <= hi) {
                hi = std::max(hi, theirs[j++].baseTo);
            } else {
                break;
            }
        }
        merged.append(QStringView(Base).sliced(copied, lo - copied));
        const QStringView base = QStringView(Base).sliced(lo, hi - lo);
        const QStringView mineSpan
            = i > firstMine ? SpanIn(Mine, mine, firstMine, i, lo, hi) : base;
        const QStringView theirSpan
            = j > firstTheirs ? SpanIn(Theirs, theirs, firstTheirs, j, lo, hi) : base;
        if (j == firstTheirs) {
            merged.append(mineSpan);
        } else if (i == firstMine) {
            merged.append(theirSpan);
        } else {
            const std::optional<QString> one = Reconciled(base, mineSpan, theirSpan);
            if (!one)
                return std::nullopt;
            merged.append(*one);
        }
        copied = hi;
    }
    merged.append(QStringView(Base).sliced(copied));
    return merged;
}

std::optional<QString> MergeOnBestBase(
    const std::vector<QString>& Bases, const QString& Mine, const QString& Theirs)
{
    std::optional<QString> best;
    qsizetype fewest = 0;
    for (const QString& base : Bases) {
        std::optional<QString> merged = MergeTexts(base, Mine, Theirs);
        if (!merged)
            continue;
        const qsizetype leftOut = LeftOut(Mine, *merged) + LeftOut(Theirs, *merged);
        // A base that is one of the two texts lets the other win whole: it
        // is the base only if nothing is lost so, the other holding all of
        // it. Otherwise both may have changed since (the page's own text
        // kept in the history while it was typed, say).
        if ((base == Mine || base == Theirs) && leftOut > 0)
            continue;
        if (!best || leftOut < fewest) {
            best = std::move(merged);
            fewest = leftOut;
            // Nothing is better than a merge that keeps everything.
            if (fewest == 0)
                break;
        }
    }
    return best;
}

std::optional<MergedEdit> MergeOnBestBase(
    const std::vector<QString>& Bases, const QString& Mine, qint32 Caret, const QString& Theirs)
{
    std::optional<QString> text = MergeOnBestBase(Bases, Mine, Theirs);
    if (!text)
        return std::nullopt;
    MergedEdit merged;
    qsizetype caret = std::clamp(qsizetype(Caret), qsizetype(0), Mine.size());
    qsizetype shift = 0;
    for (const Hunk& hunk : Differences(Mine, *text)) {
        const qsizetype grown = (hunk.theirsTo - hunk.theirsFrom) - (hunk.baseTo - hunk.baseFrom);
        // The caret stays after the same text: text put in at it goes after
        // it, and text put in place of what it stood in goes before it.
        const bool insertedAtCaret = hunk.baseFrom == caret && hunk.baseTo == caret;
        if (hunk.baseTo <= caret && !insertedAtCaret)
            shift += grown;
        else if (hunk.baseFrom < caret)
            shift = hunk.theirsTo - caret;
        merged.outside.push_back({ qint32(hunk.baseFrom), qint32(hunk.baseTo - hunk.baseFrom),
            text->mid(hunk.theirsFrom, hunk.theirsTo - hunk.theirsFrom) });
    }
    std::reverse(merged.outside.begin(), merged.outside.end());
    merged.caret = qint32(caret + shift);
    merged.text = *std::move(text);
    return merged;
}

qint32 PositionAfterSameText(const QString& Before, const QString& After, qint32 Position)
{
    return PositionsAfterSameText(Before, After, { Position }).front();
}

std::vector<qint32> PositionsAfterSameText(
    const QString& Before, const QString& After, std::vector<qint32> Positions)
{
    const std::vector<Hunk> hunks = WordDifferences(Before, After);
    for (qint32& position : Positions)
        position = PlaceAfterSameText(
            Before, After, hunks, std::clamp(qsizetype(position), qsizetype(0), Before.size()));
    return Positions;
}
