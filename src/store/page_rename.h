#pragma once

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "store/page.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A rename refused before anything changed; Description says why in a
// sentence for the user, naming the page when one stood in the way.
class RenameRefused : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A rename that changed pages and then failed part way; Description says
// which pages are left. The journal keeps what is left, for the next start.
class RenameUnfinished : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The rename of one page with every link to it: the page's file takes the new
// name, and in every page whose text holds the old name as a wiki word (the
// pages its backlinks list, the page itself among them when it links to
// itself) each such word becomes the new name; nothing else in any file
// changes, not a line break, not a byte around a word. Each page's bytes
// before are kept in the history of the pages, and the page's own versions
// there go with it to its new name. All or nothing: the
// rename is planned first (every page read, every new text made), and carried
// out through a journal beside the pages folder, so that a rename that a
// crash or a kill cut short is finished by FinishInterruptedRename. Undone by
// renaming back.
class PageRename {
public:
    // Plans the rename of the page OldName to NewName, in the pages folder
    // beside the program: reads every page file and makes the new text of
    // each page that links to OldName. Changes nothing. Throws RenameRefused
    // when NewName is no wiki word, cannot be stored, or names another page
    // (a name that only changes the case of OldName's own, on a system whose
    // file names ignore case, names none), when OldName's file is read-only
    // or cannot be told apart, and when a page file cannot be read, or one
    // that must change cannot be written.
    PageRename(const QString& OldName, const QString& NewName);

    // The names of the pages whose text changes, in the order of the folder's
    // listing; the renamed page under its new name.
    PageNames RewrittenPages() const;

    // Carries the rename out. A page that another program changed since the
    // plan read it is read again, and its words replaced in what it holds
    // then; it is never written over unseen. Throws RenameRefused when the
    // first change fails (another file took the new name meanwhile, the
    // folder cannot be written): nothing has changed then. Throws
    // RenameUnfinished when a later step fails: every other page is done,
    // and the journal keeps the rest. Renamed, when given, is called once the
    // page has its new name and the journal that finishes the rename is on
    // the disk, before any link changes: what must name the page from then on
    // (the page a start after a kill opens) can be stored there, as a start
    // finishes the rename either way. It must not throw. Once only.
    void Carry(const std::function<void()>& Renamed = {});

    // Why, after Carry, the history of the pages could not keep what the
    // rename replaced or carry the page's versions to its new name; empty
    // when it could. Never throws.
    QString HistoryTrouble() const { return m_historyTrouble; }

private:
    struct Rewrite {
        // The name of the page's file once the page's own file has moved.
        QString name;
        // The version the plan read, its bytes, and the bytes it made of
        // them.
        FileVersion version;
        QByteArray before;
        QByteArray after;
    };

    void CheckNewName(const FileSystemObject& fileSystem) const;
    void CheckPage(const FileSystemObject& fileSystem);
    PageNames LinkingPages(const FileSystemObject& fileSystem) const;
    void PlanRewrite(const FileSystemObject& fileSystem, const QString& name);
    void Move(const FileSystemObject& fileSystem);

    QString m_folder;
    QString m_oldName;
    QString m_newName;
    // Whether the page has a file to move.
    bool m_moveFile = false;
    std::vector<Rewrite> m_rewrites;
    QString m_historyTrouble;
};

// What FinishInterruptedRename finished, and why the history of the pages
// could not keep what it replaced, when it could not (see
// PageRename::HistoryTrouble).
struct FinishedRename {
    QString oldName;
    QString newName;
    QString historyTrouble;
};

// Finishes the rename that the journal beside the pages folder holds, if
// there is one: a rename that a crash or a kill cut short, or that failed
// part way. The page's file takes the new name unless that was done, and
// every page left gets its words replaced as they stand now. Gives the names
// of the rename finished; nothing when there was none, or when another file
// took the new name before the page's own moved, so that no page had changed
// and the rename is dropped. Throws PlatformError when the journal cannot be
// read, and RenameUnfinished when a page cannot be changed: the journal then
// keeps that page for the next try.
std::optional<FinishedRename> FinishInterruptedRename();
