#pragma once

#include "platform/file_system.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CopyNotifier;

// The conflicting copies that sync tools leave in the pages folder (see
// conflict_copy_name.h), merged into their pages on a thread of their own.
// Each copy's text is kept in the history first; then it is merged into its
// page's file with the page's earlier versions as the base (MergeOnBestBase),
// the page's own text kept in the history before the merge changes it, and
// the copy removed. The page shown is merged the same way: its session sees
// the merge as a change made outside, and puts what is typed meanwhile into
// it. A copy that cannot be merged stays where it is, its text in the
// history. A copy merged goes a few seconds later, once the sync tool has had
// the time to copy it to the other devices. Every change of a file is made
// only while the file is the version read, so that nothing another program
// (or the page's own writer) wrote meanwhile is lost: such a copy is merged
// again at the next look.
class ConflictCopies {
public:
    // What the copies need of the pages' history. Called on the copies' own
    // thread only; never throws.
    class History {
    public:
        virtual ~History() = default;
        // The texts of the earlier versions of Page, newest first.
        virtual std::vector<QString> Versions(const QString& Page) = 0;
        // Keeps Text, a conflicting copy's, as a version of Page; returns
        // whether it is kept.
        virtual bool KeepCopy(const QString& Page, const QString& Text) = 0;
        // Keeps Text, what Page held before a copy was merged into it;
        // returns whether it is kept.
        virtual bool KeepBeforeMerge(const QString& Page, const QString& Text) = 0;
    };

    // The history of the store at StorePath (see PageHistory), opened when
    // first needed, on the copies' thread. A store that cannot be opened or
    // written keeps nothing and has no versions.
    static std::unique_ptr<History> StoreHistory(const QString& StorePath);

    // Looks after the copies in the pages folder Folder (a path that ends in
    // a separator), with the page history History and this computer's name
    // HostName (for the names OneDrive gives); looks at once. When the copies
    // that stay, or the copies looked at, have changed, Changed is called on the calling thread,
    // through its event loop. Throws std::system_error when no thread can be
    // started.
    ConflictCopies(QString Folder, std::unique_ptr<History> History, QString HostName,
        std::function<void()> Changed);
    // Stops the thread: a merge under way is finished first.
    ~ConflictCopies();
    ConflictCopies(const ConflictCopies&) = delete;
    ConflictCopies& operator=(const ConflictCopies&) = delete;

    // Something in the folder changed: the copies are looked at again soon.
    // Never throws.
    void Look();

    // The file names of the copies of Page that stay because they cannot be
    // merged, as of the last look, in name order. Never throws.
    QStringList StayingCopiesOf(const QString& Page) const;

    // Whether a copy of Page lies in the folder, or has changed, since the
    // copies were last looked at: its merge is still to come, and the page
    // file holds only part of the text. Lists the folder on the calling
    // thread. Never throws.
    bool IsMergeDue(const QString& Page) const;

private:
    void Run();
    void RemoveMerged();
    void LookAtFolder();
    // Merges the copy Name of Page; returns whether it stays.
    bool Merge(const QString& page, const QString& name);
    QString Path(const QString& name) const;

    const QString m_folder;
    const QString m_hostName;
    std::unique_ptr<History> m_history;
    std::unique_ptr<CopyNotifier> m_notifier;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_look = true;
    // The copies that stay, by page, and each one's version when it was
    // found to stay; one that changes is merged again.
    std::map<QString, std::map<QString, FileVersion>> m_staying;
    // Every copy as the last look found it, merged or not, by file name.
    std::map<QString, FileVersion> m_looked;
    // The copies merged, by file name, with the version merged, and when
    // each is to go; the thread's own.
    struct Merged {
        FileVersion version;
        std::chrono::steady_clock::time_point due;
    };
    std::map<QString, Merged> m_merged;
    std::thread m_thread;
};
