#pragma once

#include "store/page.h"

#include <QString>
#include <QStringView>

// The names a link can be completed to: the pages of a folder whose names
// are wiki words, as the folder listed them when it was made. Only the folder
// is listed; no page is read.
class PageCompletion {
public:
    // No names. Never throws.
    PageCompletion() = default;

    // Lists the folder Folder (a path that ends in a separator); a missing
    // folder has no pages. Throws PlatformError when it cannot be listed.
    explicit PageCompletion(const QString& Folder);

    // The names that begin with Prefix, ignoring the case of its letters, in
    // name order; every name for an empty Prefix. Never throws.
    PageNames Matching(QStringView Prefix) const;

private:
    // In name order.
    PageNames m_names;
};
