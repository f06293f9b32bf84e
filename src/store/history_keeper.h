#pragma once

#include "store/page_history.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// What a page's writer keeps in the history of the pages (PageHistory), and
// when. Before a save it keeps what the save replaces: the page as it was
// before this run first changed it, the text before a deletion, another
// program's text, and while typing one version every five minutes; and
// whatever the page handed over (the text before a large edit, a restore or
// a rename, or this program's text that a reload replaced).
//
// A history that fails never fails a save: the keeper is off then, tells
// why once (TakeNotice), holds what it could not keep, and tries again a
// while later without waiting for a store that others hold. A damaged store
// is set aside and a new one started. Used by one thread at a time.
class HistoryKeeper {
public:
    // A text handed over to keep: the page's name and text, why, and when
    // (milliseconds since 1970, UTC).
    struct Text {
        QString name;
        QString text;
        VersionReason reason = VersionReason::FirstChange;
        qint64 time = 0;
    };

    // What a writer knows of the save it is about to make: the page's name,
    // whether the page knows a file, and that file's text; whether that text
    // came from outside (read, not written by this program); the text to be
    // saved, and when.
    struct Save {
        QString name;
        bool hasFile = false;
        QString fileText;
        bool fromOutside = false;
        QString text;
        qint64 time = 0;
    };

    // Keeps the versions in the store at Path, opened when first needed.
    // Never throws.
    explicit HistoryKeeper(QString Path);
    ~HistoryKeeper();
    HistoryKeeper(const HistoryKeeper&) = delete;
    HistoryKeeper& operator=(const HistoryKeeper&) = delete;

    // Keeps Texts in order, then the file's text when the save replaces it
    // for one of the reasons above, with a reason for each bytes kept once.
    // Returns the reasons of the versions kept now, in order. A text that
    // the code page cannot hold, or of a name that no file can have, is
    // passed over. Never throws.
    std::vector<VersionReason> BeforeSave(std::vector<Text> Texts, const Save& Save);

    // Keeps Texts in order, as BeforeSave does. Never throws.
    void Keep(std::vector<Text> Texts);

    // What the user should be told of the history since the last call: why
    // it is off ("The history is off: database is locked"), that a damaged
    // store was set aside, or an empty string once it works again after
    // being off; nothing when there is no news. Never throws.
    std::optional<QString> TakeNotice();

    // Work for a quiet moment: thins the history of a few of the pages that
    // were not yet thinned in this run (see PageHistory::Thin). Returns
    // whether some are left. Never throws.
    bool Thin(qint64 Now);

private:
    std::vector<VersionReason> KeepAll(std::vector<Text> texts, const Save* save);
    bool Write(const NewVersion& version);
    bool Ready(qint64 now);
    void Flush();
    void Hold(const NewVersion& version);
    void GoOff(const QString& why, qint64 now);
    bool Restart(qint64 now);
    bool OwnText(const Save& save) const;
    void Saving(const Save& save);

    QString m_path;
    std::unique_ptr<PageHistory> m_store;
    // The pages changed in this run, and when each last had a version kept
    // or its first change.
    std::set<QString> m_changed;
    std::map<QString, qint64> m_lastKept;
    // What this writer's saves last wrote to a page: the text of the page
    // saved last, and a digest of each other's, so that a page read again
    // holding it is not taken for another program's text.
    QString m_savingName;
    QString m_savingText;
    std::map<QString, QByteArray> m_savedDigests;
    // Off: why, and when to try again; what waits meanwhile.
    bool m_off = false;
    QString m_why;
    qint64 m_retryAt = 0;
    std::deque<NewVersion> m_held;
    qsizetype m_heldBytes = 0;
    // What the user was told last: that the history is off, or not.
    bool m_toldOff = false;
    QString m_setAside;
    // The pages still to thin in this run, once they are listed.
    std::optional<std::vector<QByteArray>> m_toThin;
};
