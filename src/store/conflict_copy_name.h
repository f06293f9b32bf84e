#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What the name of a file in the pages folder says of it as a sync tool's
// conflicting copy of a page: a version of the page that the tool kept beside
// it, under a name of its own, when two devices changed the page at once.
struct ConflictCopyName {
    // The name of the page it is a copy of.
    QString page;
    // Whether the name alone says so; false for a pattern that a page's own
    // name could have too (OneDrive's), which counts only while that page
    // exists.
    bool certain = true;
};

// Whether Name is a conflicting copy's, and of which page. Known are
// Syncthing's ("NAME.sync-conflict-20270102-042531-Y7JTFW6", before the
// extension), Dropbox's, Nextcloud's and ownCloud's ("NAME (Laptop's
// conflicted copy 2027-01-02).ext", "NAME (conflicted copy 2027-01-02
// 042531).ext", also numbered), ownCloud's older ("NAME_conflict-20270102-
// 042531.ext") and OneDrive's ("NAME-HOST.ext", "NAME-HOST-2.ext", where HOST
// is this computer's name, HostName, compared ignoring case). A copy of a
// copy gives the page both are copies of. Never throws.
std::optional<ConflictCopyName> ConflictCopyOf(QStringView Name, QStringView HostName);

// This computer's name, as OneDrive writes it into its copies' names. Never
// throws.
QString ThisHostName();

// Whether the file Name in the pages folder Folder (a path that ends in a
// separator) is a conflicting copy (ConflictCopyOf, with HostName): by its
// name alone, or, for a pattern that a page's own name could have, while the
// page it would be a copy of has a file. Such a file is no page. Never throws.
bool IsConflictCopyIn(const QString& Folder, QStringView Name, QStringView HostName);
