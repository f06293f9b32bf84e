#pragma once

#include "store/page.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

// The words of a search as the user typed them: split at white space, each
// compared with the pages ignoring case.
QStringList SearchWords(const QString& Typed);

// The pages in the folder Folder (a path that ends in a separator) whose name
// or text holds every one of Words, each word in the one or the other,
// ignoring case; with no words, every page: the wiki's index. The text is the
// file's as the code page decodes it, so that case is ignored beyond ASCII
// too. Pages come in name order (ordinal, by the names as the user reads
// them), each once. Every page file is read, on all cores, as the backlinks
// scan reads them: a file that cannot be opened is no page yet and is left
// out, a missing pages folder gives no pages. Writes nothing.
//
// Unwritten, when given, is a page whose text its file does not hold yet: it
// is searched as it is, whether its file is there yet or not, and not at all
// when it is being deleted.
//
// Throws PlatformError when the folder cannot be listed or a page file that
// was opened cannot be read (the first such file in the listing's order).
// Stop abandons the search: it then returns an empty list at once and throws
// nothing.
PageNames SearchPages(const QString& Folder, const QStringList& Words,
    std::stop_token Stop = std::stop_token(),
    const std::optional<UnwrittenPage>& Unwritten = std::nullopt);

// Names in name order: ordinal, by the names as the user reads them (see
// DisplayFileName), names that read alike in the order of their bytes. Never
// throws.
PageNames InNameOrder(const PageNames& Names);

// The deleted pages that can come back: those that the history at Store
// holds versions of and that have no file in Folder now, whose name or one
// of whose versions holds every one of Words (each in the name or the
// version), as SearchPages matches a page's name and text; with no words,
// all of them. In name order, as SearchPages
// gives them. Reads the history, and writes nothing: no history yet gives
// none. Throws HistoryError when the history cannot be read. Stop abandons
// the search: it then returns an empty list at once.
PageNames SearchDeletedPages(const QString& Folder, const QString& Store, const QStringList& Words,
    std::stop_token Stop = std::stop_token());
