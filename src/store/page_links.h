#pragma once

#include "store/page.h"

#include <QString>

#include <stop_token>
#include <vector>

// A wiki word that names no page yet, and the pages whose text holds it.
struct WantedPage {
    QString name;
    PageNames linkedFrom;
};

// What the links of all the pages tell of the wiki as a whole.
struct PageLinks {
    // The wiki words of the pages that name no page, in name order, each
    // with the pages that hold it, in name order.
    std::vector<WantedPage> wanted;
    // The pages that no other page links to, in name order: a page that
    // links only to itself is one of them.
    PageNames orphans;
};

// Reads every page file in the folder Folder (a path that ends in a
// separator) on all cores, as the backlinks scan does, and tells which wiki
// words name no page and which pages no other page links to. A file that
// cannot be opened is a page of unknown links: no word it may hold is
// wanted, and it is an orphan unless another page links to it. A missing
// folder gives empty lists. Writes nothing.
//
// Throws PlatformError when the folder cannot be listed or a page file that
// was opened cannot be read (the first such file in the listing's order).
// Stop abandons the reading: the lists are then empty.
PageLinks FindPageLinks(const QString& Folder, std::stop_token Stop = std::stop_token());
