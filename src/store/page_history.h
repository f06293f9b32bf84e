#pragma once

#include "platform/platform_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

struct sqlite3;

// Why a version of a page was kept. The store holds the number: a reason
// keeps its number for ever.
enum class VersionReason {
    // The page as it was before this run first changed it.
    FirstChange = 1,
    // The page while it was typed into, one version every few minutes.
    Typing = 2,
    // The text before the page was deleted (emptied, or made "delete").
    Deletion = 3,
    // The text before an edit that removed much of it at once.
    LargeEdit = 4,
    // Another program's text that a save of this program's replaced.
    WrittenElsewhere = 5,
    // This program's text that another program's change replaced.
    ReplacedElsewhere = 6,
    // The text before an earlier version was restored.
    Restore = 7,
    // The text before a rename rewrote the page.
    Rename = 8,
    // A sync tool's conflicting copy of the page: another device's text that
    // met a change made here (see conflict_copies.h).
    ConflictCopy = 9,
    // The text before such a copy was merged into it.
    BeforeMerge = 10,
};

// One version of a page as the store lists it.
struct PageVersion {
    // The version's own number in the store.
    qint64 id = 0;
    // When it was kept, in milliseconds since 1970 (UTC).
    qint64 time = 0;
    VersionReason reason = VersionReason::FirstChange;
    // The page's size then, in bytes.
    qint64 size = 0;
    // The number of its bytes in the store: versions of the same bytes have
    // the same.
    qint64 content = 0;
};

// A version to keep: the page's name and bytes, exactly as its file has
// them, why, and when (milliseconds since 1970, UTC).
struct NewVersion {
    QByteArray page;
    QByteArray bytes;
    VersionReason reason = VersionReason::FirstChange;
    qint64 time = 0;
};

// The store cannot be opened, read or written: Description() says why, in
// the words of SQLite or of the system ("database is locked", "attempt to
// write a readonly database", "database or disk is full").
class HistoryError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The store's file is no store of ours, or is damaged.
class HistoryDamaged : public HistoryError {
public:
    using HistoryError::HistoryError;
};

// The history of the pages: a SQLite database in one file beside the pages
// folder, holding versions of pages' bytes by the page's name (the exact
// bytes of the file name), each with its time and why it was kept. Bytes
// that several versions share are stored once; a version is stored as a
// difference to the page's version before it where that is smaller, and
// compressed where that is smaller. Several connections, in this process or
// others, can use one store at once; each waits a moment for the others'
// writes. A connection is used by one thread at a time.
class PageHistory {
public:
    // Opens the store at Path, making it when missing unless MakeIfMissing
    // is false, and waits up to BusyMilliseconds whenever another connection
    // holds it. Throws HistoryDamaged when the file is no history store or is
    // damaged, and HistoryError when it cannot be opened or made (missing, a
    // read-only folder, a store held by another program).
    explicit PageHistory(
        const QString& Path, int BusyMilliseconds = 250, bool MakeIfMissing = true);
    ~PageHistory();
    PageHistory(const PageHistory&) = delete;
    PageHistory& operator=(const PageHistory&) = delete;

    // From now on waits up to Milliseconds whenever another connection holds
    // the store. Never throws.
    void WaitWhenBusy(int Milliseconds);

    // Whether the store's file has gone from under this connection since it
    // was opened: deleted, another file put in its place, or written over
    // with what is no store, so that what this connection writes would be
    // lost with it. Never throws.
    bool Gone() const;

    // The store of the pages of the program folder Folder: a file beside the
    // pages folder, never in it. Never throws.
    static QString Beside(const QString& Folder);

    // Keeps Version, unless the page's newest version has the same bytes.
    // All or nothing. Throws HistoryError (HistoryDamaged for a damaged
    // store) when it cannot be written; nothing is kept then.
    void Keep(const NewVersion& Version);

    // The versions of Page, newest first. Throws HistoryError.
    std::vector<PageVersion> Versions(QByteArrayView Page);

    // The versions of the page From become To's, as when the page is
    // renamed: To then has its own and From's, by their times, and From has
    // none. All or nothing. Throws HistoryError.
    void MoveVersions(QByteArrayView From, QByteArrayView To);

    // The bytes of a version's content (PageVersion::content). Throws
    // HistoryDamaged when they cannot be made whole, HistoryError when they
    // cannot be read.
    QByteArray Bytes(qint64 Content);

    // The content that holds exactly Bytes, when the store has one. Throws
    // HistoryError.
    std::optional<qint64> ContentOf(QByteArrayView Bytes);

    // The names of the pages that have versions, in no order. Throws
    // HistoryError.
    std::vector<QByteArray> Pages();

    // Thins Page's history: of the versions older than 30 days before Now
    // (milliseconds since 1970, UTC), keeps only the newest of each day, by
    // the local calendar. The page's newest version always stays, so that a
    // deleted page can come back. All or nothing. Throws HistoryError.
    void Thin(QByteArrayView Page, qint64 Now);

    // Puts the damaged store at Path aside, under a name of its own beside
    // it that no file has, with the files SQLite keeps beside it; deletes
    // nothing. Returns the new path. Throws HistoryError when it cannot be
    // renamed.
    static QString SetAside(const QString& Path);

private:
    class Statement;
    class Transaction;

    void Execute(const char* sql);
    [[noreturn]] void Fail(int code) const;
    void ExplainCannotMake() const;
    void MakeTables();
    std::optional<qint64> NewestContent(QByteArrayView Page);
    std::optional<qint64> ContentHashed(const QByteArray& hash);
    void Reencode(qint64 content, const QByteArray& bytes, std::optional<qint64> base);
    void Forget(const std::vector<qint64>& contents);

    sqlite3* m_db = nullptr;
    QString m_path;
};
