#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a rename of a page has left to do, kept in a file beside the pages
// folder (never in it: every file there is a page) from before the first page
// changes until the last one has, so that a rename that a crash or a kill cut
// short can be finished at the next start.
struct RenameJournal {
    QString oldName;
    QString newName;
    // Whether the page's file may still have its old name: its move is not
    // known to be done.
    bool moveFile = false;
    // The pages whose links may still name the old name, each by the name its
    // file has once the page's file has moved.
    QStringList pages;

    // Where the journal is kept: beside the pages folder. Never throws.
    static QString Location();

    // Puts this journal in place of any earlier one, whole or not at all, and
    // on the disk before it returns. Throws PlatformError when it cannot be
    // written; an earlier journal then stays as it was.
    void Write() const;

    // The journal a rename left, or nothing when there is none. Throws
    // PlatformError when there is one that cannot be read or holds no whole
    // journal.
    static std::optional<RenameJournal> Read();

    // Removes the journal; none left is no error. Throws PlatformError when it
    // cannot be removed.
    static void Remove();
};
