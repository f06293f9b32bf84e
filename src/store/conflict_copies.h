#pragma once

#include "platform/file_system.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CopyNotifier;

// The conflicting copies that sync tools leave in the pages folder (see
// conflict_copy_name.h), merged into their pages, on a thread of their own.
// A copy of a page that is not shown is merged there and then: its text is
// kept in the history, merged into the page's file with the page's earlier
// versions as the base (MergeOnBestBase), and the copy removed. A copy of the
// page shown is read and handed to the window, whose session merges it into
// the editor's text and says which became of it. A copy that cannot be merged
// stays where it is, its text kept in the history. Every change of a file is
// made only while the file is the version read, so that nothing another
// program wrote meanwhile is lost; such a copy is looked at again later.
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

    // A copy of the page shown, read, for the window's session to merge.
    struct Copy {
        // The page's name and the copy's file name, in the pages folder.
        QString page;
        QString name;
        // The copy's version as read, its text, and its modification time in
        // milliseconds since 1970.
        FileVersion version;
        QString text;
        qint64 modified = 0;
        // The page's earlier versions from the history, newest first: the
        // bases to merge the copy from.
        std::vector<QString> bases;
        // Whether the copy's text is in the history, so that removing the
        // copy loses nothing.
        bool kept = false;
    };

    // Looks after the copies in the pages folder Folder (a path that ends in
    // a separator), with the page history History and this computer's name
    // HostName (for the names OneDrive gives); looks at once. When copies of
    // the page shown have been read, Arrived is called on the calling thread,
    // through its event loop; TakeCopiesOfShown gives them. Throws
    // std::system_error when no thread can be started.
    ConflictCopies(QString Folder, std::unique_ptr<History> History, QString HostName,
        std::function<void()> Arrived);
    // Stops the thread: a merge under way is finished first.
    ~ConflictCopies();
    ConflictCopies(const ConflictCopies&) = delete;
    ConflictCopies& operator=(const ConflictCopies&) = delete;

    // From now on Page is the page shown (empty for none): its copies go to
    // the window, the others are merged here. Its copies are handed over
    // again, also those handed over before and not merged. Never throws.
    void Show(const QString& Page);

    // Something in the folder changed: the copies are looked at again soon.
    // Never throws.
    void Look();

    // The copies of the page shown that were read and not yet taken, in the
    // order read. Never throws.
    std::vector<Copy> TakeCopiesOfShown();

    // The session merged Copy into the page shown and saved it: the copy is
    // removed, while it is still the version read. Never throws.
    void Merged(const Copy& Copy);

    // The session could not merge Copy: it stays, and is handed over again
    // only once it changes or the page is shown again. Never throws.
    void NotMerged(const Copy& Copy);

private:
    // What was done with a copy of one version; a copy that changes is
    // looked at again.
    enum class Handled { HandedOver, Merged, Stays };
    struct Seen {
        FileVersion version;
        Handled handled;
    };

    void Run();
    void LookAtFolder();
    void MergeInBackground(const QString& page, const QString& name, const FileVersion& version,
        const QString& text, bool kept);
    QString Path(const QString& name) const;

    const QString m_folder;
    const QString m_hostName;
    std::unique_ptr<History> m_history;
    std::unique_ptr<CopyNotifier> m_notifier;

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_look = true;
    QString m_shown;
    std::deque<Copy> m_forShown;
    bool m_told = false;
    // The copies the session has answered for, to remove.
    std::vector<Copy> m_merged;
    // What became of each copy, by its file name; the thread's own.
    std::map<QString, Seen> m_seen;
    std::thread m_thread;
};
