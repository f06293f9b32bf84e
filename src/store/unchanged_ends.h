#pragma once

#include <QString>
#include <QStringView>

// How many characters two texts have in common at their start (front) and,
// of the rest, at their end (back): everything between is what changed.
struct UnchangedEnds {
    qsizetype front = 0;
    qsizetype back = 0;

    // What a text and one two changes later still have in common, given
    // this between the first two and Next between the last two.
    UnchangedEnds Then(const UnchangedEnds& Next) const;
};

// A text's change from one it was made from: Before is that text (shared,
// not copied), Same what the two still have in common at their ends, or less.
struct TextSince {
    QString before;
    UnchangedEnds same;
};

// How many characters A and B have in common from their starts, at most
// Most (no limit when negative). Fast on long texts. Never throws.
qsizetype CommonStart(QStringView A, QStringView B, qsizetype Most = -1);

// How many characters A and B have in common from their ends, at most Most
// (no limit when negative). Fast on long texts. Never throws.
qsizetype CommonEnd(QStringView A, QStringView B, qsizetype Most = -1);

// The ends that Before and After have in common: the common start, then the
// common end of what is left of the shorter. Never throws.
UnchangedEnds UnchangedBetween(QStringView Before, QStringView After);
