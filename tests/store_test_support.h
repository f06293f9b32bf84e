// Helpers the tests of the page store share: text like a page's, and
// SQLite's own check of a history store.

#pragma once

#include <QByteArray>
#include <QString>

// Text like a page's of Size bytes: words, numbers and line breaks,
// different all through, so that no long run repeats by chance. The same
// Seed gives the same text.
QByteArray Prose(qsizetype Size, quint32 Seed);

// SQLite's own check of the whole database at Path: "ok" when it is whole,
// "cannot open" when it cannot be opened.
QString IntegrityOf(const QString& Path);
