#pragma once

#include "platform/file_changes.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "store/history_keeper.h"
#include "store/page_history.h"
#include "store/unchanged_ends.h"
#include "store/word_characters.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One wiki word found in a text: where it starts (0-based, in UTF-16 code
// units, the unit the editor counts in), how long it is, and the word itself.
class Match {
public:
    // A match whose word is Value.
    Match(qint32 firstIndex, qint32 length, QString value)
        : m_firstIndex(firstIndex)
        , m_length(length)
        , m_value(std::move(value))
    {
    }

    qint32 FirstIndex() const { return m_firstIndex; }
    qint32 Length() const { return m_length; }
    // The word itself, made when asked for. A match read from a MatchList
    // takes it from the list's text, so it must not outlive the list nor be
    // asked after the list changes.
    QString Value() const { return m_text ? m_text->mid(m_firstIndex, m_length) : m_value; }

private:
    friend class MatchList;

    // The match of the Length units of *Text from FirstIndex on.
    Match(qint32 firstIndex, qint32 length, const QString* text)
        : m_firstIndex(firstIndex)
        , m_length(length)
        , m_text(text)
    {
    }

    qint32 m_firstIndex;
    qint32 m_length;
    // The text the match was found in, held by the list it was read from, or
    // null when m_value is the word.
    const QString* m_text = nullptr;
    QString m_value;
};

// Wiki words in text order, or any matches added one by one in the order
// added. Found matches cost no string each: the list holds the text they were
// found in once, and each match as its place there; a match read from the list
// is made on the spot and refers to that text.
class MatchList {
public:
    // Reads the matches in order, each made when reached.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = Match;
        using difference_type = std::ptrdiff_t;
        using reference = Match;
        using pointer = void;

        const_iterator() = default;
        Match operator*() const { return (*m_list)[m_index]; }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class MatchList;
        const_iterator(const MatchList* list, size_t index)
            : m_list(list)
            , m_index(index)
        {
        }

        const MatchList* m_list = nullptr;
        size_t m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = Match;
    using size_type = size_t;

    // An empty list. Never throws.
    MatchList() = default;

    // The list of Matches, in the order given.
    MatchList(std::initializer_list<Match> Matches);

    // Adds the match of the given place whose word is value at the end.
    void emplace_back(qint32 firstIndex, qint32 length, QString value);

    // How many matches the list holds. Never throws.
    size_t size() const { return m_places.size(); }
    // Whether the list holds no match. Never throws.
    bool empty() const { return m_places.empty(); }

    // The match at Index, from 0; Index must be below size().
    Match operator[](size_t Index) const
    {
        const Place place = m_places[Index];
        if (m_words.empty())
            return Match(place.firstIndex, place.length, &m_text);
        return Match(place.firstIndex, place.length, m_words[Index]);
    }
    // The first and the last match; the list must not be empty.
    Match front() const { return (*this)[0]; }
    Match back() const { return (*this)[size() - 1]; }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // The index of the first match that ends after Position, size() when
    // none does. O(log n). Never throws.
    size_t FirstEndingAfter(qint32 Position) const;

    // What tells this list from every other one, its copies and any list
    // made later in its place among them: handles of the same list are
    // equivalent (std::owner_less), also once it is gone. Never throws.
    std::weak_ptr<const void> Handle() const { return m_identity.token; }

    // Counts the list's changes: every update that found its text changed,
    // every match added. Never throws.
    quint64 Revision() const { return m_revision; }

    // What the last revision changed, when the list was updated from the
    // text it held before: the span (from, to) of the text, in its positions
    // now, that was searched anew. The matches before it are those of the
    // revision before, the ones after it those moved by the change in
    // length. Nothing for a list that was made otherwise. Never throws.
    std::optional<std::pair<qint32, qint32>> LastChange() const { return m_lastChange; }

    // Whether Text is the very text whose matches the list holds: the same
    // copy, not only an equal one. Never throws.
    bool IsOf(const QString& Text) const
    {
        return m_words.empty() && Text.constData() == m_text.constData()
            && Text.size() == m_text.size();
    }

private:
    friend class Page;
    friend MatchList WikiWordsIn(const QString& Text);

    struct Place {
        qint32 firstIndex;
        qint32 length;
    };

    // A token of the list's own; a copy of the list makes one of its own.
    struct Identity {
        Identity()
            : token(std::make_shared<const char>('\0'))
        {
        }
        Identity(const Identity&)
            : Identity()
        {
        }
        Identity& operator=(const Identity&)
        {
            token = std::make_shared<const char>('\0');
            return *this;
        }
        Identity(Identity&&) noexcept = default;
        Identity& operator=(Identity&&) noexcept = default;
        ~Identity() = default;

        std::shared_ptr<const char> token;
    };

    void Update(const QString& Text);
    void Update(const QString& Text, const UnchangedEnds& Same);

    // The text the matches were found in.
    QString m_text;
    std::vector<Place> m_places;
    // The word of each match, when matches were added one by one; empty when
    // every word is the match's place in m_text.
    std::vector<QString> m_words;
    Identity m_identity;
    quint64 m_revision = 0;
    std::optional<std::pair<qint32, qint32>> m_lastChange;
};

// The wiki words of any text, such as the editor's, in text order. Never
// throws.
MatchList WikiWordsIn(const QString& Text);

// A page's text that its file does not hold yet: the latest text that the
// page handed to its writer, while the writer saves it. "" and "delete" are
// the text of a page being deleted.
struct UnwrittenPage {
    QString name;
    QString text;

    // Whether the text, once written, is a page (not one deleted).
    bool IsPage() const { return !text.isEmpty() && text != u"delete"; }
};

// The wiki words of a page file's content, Bytes, each once: those its
// decoded text holds, found in the bytes themselves where the code page has
// one byte per character. Never throws.
QSet<QString> WikiWordsOfFile(QByteArrayView Bytes);

// Whether the whole of Text is one wiki word, as Page::WikiWord tells. Never
// throws.
bool IsWikiWord(QStringView Text);

// Page names in the order of the pages folder's listing. Callers count
// positions from 1, as the dialog shows them; QStringList is 0-based.
using PageNames = QStringList;

// The pages folder beside the program, with its trailing separator. Never
// throws.
QString PagesFolder();

// The names of the pages in the folder Folder (with its trailing separator)
// whose files hold Name as a wiki word, in the order of the folder's listing,
// each once: the pages that link to the page Name. The files are read on all
// cores. With Unopened, the names of the files that could not be opened are
// put there (see ScanPageFiles). Unwritten, when given, is a page whose text
// its file does not hold yet: it is read as it is, listed last when its file
// is not there yet, and not at all when it is being deleted. Throws
// PlatformError when the folder is missing or cannot be listed, or a page
// file that was opened cannot be read.
PageNames PagesLinkingTo(const QString& Folder, const QString& Name,
    QStringList* Unopened = nullptr, const std::optional<UnwrittenPage>& Unwritten = std::nullopt);

// Bytes, the content of a page file, with each wiki word equal to Name (each
// word that makes the page link to the page Name) replaced by NewName, a wiki
// word too, and every other byte as it was; nothing when there is no such
// word. Throws PlatformError, with Path, when the code page's characters of
// several bytes leave no way to replace the words byte for byte.
std::optional<QByteArray> ReplaceWikiWord(
    QByteArrayView Bytes, const QString& Name, const QString& NewName, const QString& Path);

// The page file on disk is no longer the version this page last read or wrote
// (changed, created or deleted outside the program, or it exists but could not
// be read), so nothing was written. Description() says so in a sentence for the
// user, e.g. "it changed outside Quillory and was not overwritten" or
// "its file cannot be read; it was left as it is".
class PageChangedOutside : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// What became of one text that a page's writer saved (see
// Page::SaveInBackground).
struct SaveReport {
    enum class Outcome {
        // The file holds the text (or is gone, for "" and "delete").
        Saved,
        // The file could not be written or deleted; it keeps its previous
        // content. error holds the PlatformError.
        Failed,
        // The file is not the version the page last read or wrote, so
        // nothing was written; error holds the PageChangedOutside, and found
        // and foundText what the file is now.
        ChangedOutside,
    };

    // The text's number: the page numbers every text set, from 1.
    quint64 serial = 0;
    Outcome outcome = Outcome::Saved;
    std::exception_ptr error;
    // For ChangedOutside: the file's version as the writer found it, and its
    // text; the placeholder when the file is missing or cannot be opened, as
    // loading it would give.
    FileVersion found;
    QString foundText;
    // Whether the save was of the page as it is named and was last read now;
    // false for a save of the page's earlier name, or one made before the page
    // was read again.
    bool current = true;
    // With a history (Page::KeepHistory): why each version was kept in it
    // just before this save, in order. WrittenElsewhere among them means that
    // another program's text, which the save replaced, is in the history.
    std::vector<VersionReason> kept;
    // With a history: what the user should be told of it since the report
    // before (see HistoryKeeper::TakeNotice), that it is off and why, or, as
    // an empty string, that it works again; nothing when there is no news.
    std::optional<QString> history;
};

// What became of a read of the page file that the writer made (see
// Page::ReadInBackground and Page::LookInBackground).
struct ReadReport {
    enum class Outcome {
        // The page holds the file's text now, as SetName leaves it: the
        // placeholder for a file that cannot be opened.
        Read,
        // The file holds what the page knew; the page is as it was.
        Current,
        // The file does not hold what the page knew, and the page, not to
        // take the change (see TakeReadReport), is as it was.
        Changed,
        // An opened file could not be read; error holds the PlatformError,
        // and the page keeps its name, text and file version.
        Failed,
    };

    Outcome outcome = Outcome::Read;
    std::exception_ptr error;
    // Whether the page was read again: for a look that found a change, or
    // a read of its own name, as opposed to another page named.
    bool again = false;
};

// The model: the name and text of one wiki page, kept in step with the page's
// file in the pages folder beside the program. Setting the name loads the
// file; setting the text writes it at once, or deletes it when the text is
// empty or exactly "delete". Given a writer (SaveInBackground), the page
// writes on a thread of its own instead, so that setting the text never waits
// for the disk. Shared by reference (std::shared_ptr<Page>).
class Page {
public:
    Page();
    // Waits until the writer, if there is one, has saved every text set.
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // The names of the pages whose files hold this page's name as a wiki word,
    // in the order of the folder's listing, each once (see PagesLinkingTo).
    // The files are read on all cores; the scan is over when it returns. This
    // page counts with the text its writer has not written yet (see
    // Unwritten), and then comes last when its file is not there yet.
    // Throws PlatformError when the pages folder is missing or cannot be
    // listed, or a page file that was opened cannot be read (the first such
    // file in the listing's order).
    PageNames Backlinks() const;

    // The wiki words of the page text. Only the part of the text that changed
    // since the last call is searched again. The list is the page's own: the
    // next call updates it in place, so a caller that needs the earlier list
    // afterwards keeps a copy. Never throws.
    const MatchList& WikiWords() const;

    // Whether the whole of Text is one wiki word. Never throws.
    bool WikiWord(const QString& Text) const;

    // The name last set. Never throws.
    QString GetName() const;

    // Names the page and loads its file; a file that cannot be opened, or a
    // name that is no valid page name, gives the placeholder text. Writes
    // nothing; waits first until the writer has saved every text set, each
    // into the file it was set for. Throws PlatformError when an opened file
    // cannot be read; the page then keeps its previous name, text and file
    // version.
    void SetName(const QString& Value);

    // The text last loaded or set. Never throws.
    QString GetText() const;

    // Stores the text and writes the page file at once (deleting it for "" and
    // "delete"), making the pages folder when it is missing. A page reached
    // through a symbolic link is written where the link leads. Throws
    // PageChangedOutside when the file is not the version this page last read
    // or wrote, and PlatformError when the file cannot be written or deleted
    // (a read-only file, a full disk, a character the code page cannot hold, a
    // name that is no valid page name); the text in memory is set all the same
    // and the file keeps its previous content.
    //
    // With a writer, stores the text and hands its save to the writer, which
    // saves it as above, on its own thread, and reports what became of it:
    // returns at once. A text still waiting for the writer gives way to the
    // newer one, so the file always follows the latest text. Throws at once,
    // handing nothing over, for a character the code page cannot hold or a
    // name that is no valid page name.
    //
    // Since, when given and its Before is the very text the page holds (the
    // same data, not an equal copy), tells what Value changed of it, so that
    // the page need not compare the two: what a key changed in a page of
    // megabytes is found without going through them. Otherwise it is left
    // alone.
    void SetText(const QString& Value, const std::optional<TextSince>& Since = std::nullopt);

    // From now on saves go to a writer thread of the page's own, which first
    // clears the pages folder of what unfinished writes left there for good
    // (see FileSystemObject::RemoveUnfinishedSaves). When saves
    // have finished, Arrived is called on the calling thread, through its
    // event loop, once for one or more reports; TakeSaveReport gives them.
    // Arrived is never called once the page is gone. Once, before the first
    // SetText. Throws std::system_error when no thread can be started.
    void SaveInBackground(std::function<void()> Arrived);

    // From now on keeps the versions of its pages that matter in the history
    // store at StorePath (see HistoryKeeper for which, and PageHistory), from
    // its writer, which writes them just before the save that replaces them;
    // the page hands the writer the text before an edit that removes more
    // than half of the page or more than 1,000 characters at once, and its
    // own text that a reload of the page replaced. A history that fails never
    // fails a save: the reports tell. Once, before SaveInBackground; without
    // a writer it does nothing. Never throws.
    void KeepHistory(const QString& StorePath);

    // Whether the page's writer keeps the history, which then holds the other
    // program's text that a save replaces. Never throws.
    bool KeepsHistory() const { return m_writer && !m_historyPath.isEmpty(); }

    // Hands Text, a text of this page (what the editor shows, or GetText), to
    // the writer, to keep in the history as Reason before anything set later
    // is saved: before a restore, or before a rename rewrites the page. The
    // placeholder of a page without a file is no text to keep. Nothing
    // without a history. Never throws.
    void KeepVersion(const QString& Text, VersionReason Reason);

    // The texts of the page's earlier versions in the history, newest first,
    // read on the calling thread: the bases of a merge of two versions made
    // apart (see MergeOnBestBase). Empty without a history, or when it cannot
    // be read. Never throws.
    std::vector<QString> EarlierTexts() const;

    // Whether a text set is not yet saved or its report not yet taken. Never
    // throws.
    bool IsSaving() const;

    // The page's name and the latest text it handed to its writer, while the
    // writer saves it (see IsSaving); nothing once the file holds it, or
    // without a writer. Never throws.
    std::optional<UnwrittenPage> Unwritten() const;

    // Reads the file of the page named Value (its own name reads it again) on
    // the writer's thread, after every save handed to it before, and tells
    // Arrived (see SaveInBackground) when it is done; TakeReadReport then
    // names the page and takes what was read, as SetName does. Returns at
    // once: the page keeps its name, text and file version until then, and
    // refuses every text meanwhile (SetText throws PlatformError), so that
    // nothing is saved from a page not yet read whole. A read or look asked
    // for later takes the place of one not yet reported. Without a writer,
    // reads at once, and the report waits all the same. Never throws.
    void ReadInBackground(const QString& Value);

    // Looks, on the writer's thread after every save handed to it before,
    // whether the page file still holds what this page last read or wrote,
    // as IsCurrent does, and reads it when it does not; tells as above.
    // Texts may be set meanwhile: a look that one of them overtook leaves
    // the page as it is, and reports nothing. Never throws.
    void LookInBackground();

    // Whether a read or look asked for is not yet reported. Never throws.
    bool IsReading() const;

    // Waits up to Milliseconds (no limit when negative) until the writer has
    // made the read or look asked for last; returns whether it has. The
    // report waits for TakeReadReport. Never throws.
    bool WaitForRead(int Milliseconds) const;

    // Takes the page file as the save whose report (of the page as it is
    // read now) found it changed outside, as SetName would leave the page
    // on reading it, without reading it again; without such a report since
    // the page was last read, reads it as SetName does, and throws as that
    // does.
    void TakeFileFound();

    // What the read or look asked for last found, once the writer has made
    // it, with the page updated as it says; nothing while it is under way,
    // or when a text overtook a look. A look that found the file changed
    // takes it when TakeChange, as SetName would, and otherwise tells
    // Changed and leaves the page as it was: for text not yet saved, or
    // held, which the other program's text must not replace unasked. Never
    // throws.
    std::optional<ReadReport> TakeReadReport(bool TakeChange = true);

    // Waits up to Milliseconds (no limit when negative) until the writer has
    // finished with every text set; returns whether it has. The reports wait
    // for TakeSaveReport. Never throws.
    bool WaitForSaves(int Milliseconds) const;

    // What became of the next text saved, in the order they were set, or
    // nothing when no report waits: one report for each save that ran (a text
    // that gave way to a newer one before its save began has none). The page
    // takes what the save found and left of the file from it, as the
    // synchronous SetText would, when the save is of the page as it was last
    // read at the time the report is taken: a caller that reads the page
    // again between two reports gets the second as one of an earlier read.
    // Of reports of one read that wait together, the page takes that only
    // from the last and from those that found a change made outside: the
    // others leave it to the one after them, and keep no copy of the text
    // while they wait. Never throws.
    std::optional<SaveReport> TakeSaveReport();

    // The number of the text last set, counting those refused at once; 0
    // before the first. Never throws.
    quint64 LastTextNumber() const;

    // Whether the page file still holds what this page last read or wrote (a
    // file still missing counts when the page last found or left it missing).
    // A new version of the file with the same text (a touch, a sync tool
    // writing the same bytes) is taken as the known one at once. Where the
    // file's times are too coarse to show a rewrite (one that came within
    // the file system's timestamp step of the version), the file's text is
    // compared. A file that exists but could not be read counts while it stays
    // as it was, though a save over it is refused. While the writer saves (see
    // IsSaving), the file is taken as current: the writer itself finds a
    // change made outside, against what it last wrote. Never throws: a file
    // that cannot be read now is not current.
    bool IsCurrent();

    // The text of the file's version that this page knows: what it last read
    // from the file or wrote to it, or the placeholder when it found no file.
    // Differs from GetText after a save that failed. Never throws.
    QString KnownText() const;

    // Whether the page had a file that it read or wrote, when it last loaded
    // or saved: not for a page not yet created, deleted, or whose file could
    // not be read. Never throws.
    bool HasFile() const;

    // The version of the page file that the page last read or wrote (see
    // HasFile). Never throws.
    FileVersion KnownVersion() const { return m_known.version; }

    // Whether the page file exists but could not be opened when the page was
    // last loaded: the text is the placeholder, in memory only, and no save
    // replaces the file. Never throws.
    bool IsUnreadable() const;

    // Whether a folder stood where the page file would be when the page was
    // last loaded: the text is the placeholder, and a save fails. Never
    // throws.
    bool IsFolder() const { return m_folder; }

    // The page file's path, or an empty string when the name is no valid page
    // name. Never throws.
    QString FileLocation() const;

    // What to watch for changes made outside: the pages folder and the page
    // file, as QFileSystemWatcher takes paths; a file whose name Qt cannot
    // encode faithfully is left out, and an invalid name gives only the
    // folder. Never throws.
    QStringList WatchPaths() const;

private:
    struct Writer;
    struct Reading;
    struct ReadDone;

    // What the page knows of its file: the version that text was read from or
    // written to, when that version was taken (nanoseconds since 1970, by the
    // system clock), and the text.
    // The file's changes that the system tells, shared by every copy of
    // what is known of the same file, and how many it had told when the
    // version was taken: while it tells no more, the version is the file's
    // without a look at its bytes.
    struct Known {
        FileVersion version;
        qint64 taken = 0;
        QString text;
        std::shared_ptr<FileChanges> changes;
        quint64 changesSeen = 0;
        // Whether the text was read from the file rather than written by the
        // page: another program's, or from before this run.
        bool outside = false;
    };

    // The one save of a page's text: makes the pages folder when it is
    // missing, writes the whole text to the page file at path, then deletes
    // the file when the text is "" or "delete", each step only while the file
    // is the version known, which follows every change made, also when a
    // later step fails. A file that another program holds is waited for up to
    // patience.
    static void Save(const QString& folder, const QString& path, const QString& text, Known& known,
        std::chrono::milliseconds patience);
    static bool IsKnownVersion(const QString& path, Known& known);
    static bool MayHideARewrite(const Known& known);
    static bool NothingToldSince(const Known& known);
    static FileChanges& ChangesOf(const QString& path, Known& known);
    static bool CatchUp(const QString& path, Known& known, const FileVersion& Seen);
    static Known ReadKnown(const QString& path);
    static ReadDone ReadFor(Reading asked, Known* followed);
    void AskToRead(const QString& name, bool look);
    void Take(QString name, Known known);
    void KeepReplacedText(const Known& before);
    void CheckFits(const UnchangedEnds& Same, const QString& path);
    UnchangedEnds ChangeFrom(const QString& Value, const std::optional<TextSince>& Since) const;
    std::optional<HistoryKeeper::Text> ToHandOver(const QString& text, VersionReason reason) const;
    void HandOver(HistoryKeeper::Text text);
    QString FilePath() const;
    void Load();

    QString m_text;
    QString m_name;
    Known m_known;
    // How many texts were set, and how many times the page was read: a save
    // belongs to the page as it was last read.
    quint64 m_texts = 0;
    quint64 m_reads = 0;
    // How many reads and looks were asked for (see ReadInBackground), and
    // whether the last of them is not yet reported.
    quint64 m_readsAsked = 0;
    bool m_reading = false;
    // Whether that one names a page to read, whose name and text are not the
    // page's yet: no text is taken until it is.
    bool m_opening = false;
    // Without a writer: the read made at once, until it is taken.
    std::unique_ptr<ReadDone> m_readDone;
    // What the last save that found a change made outside found, of the
    // page as it was read then.
    std::optional<Known> m_found;
    std::unique_ptr<Writer> m_writer;
    // The latest text handed to the writer since the page was read.
    std::optional<QString> m_handed;
    bool m_folder = false;
    // Where the writer keeps the history; empty for none.
    QString m_historyPath;
    // Whether the text is known to hold only characters the code page holds.
    bool m_textFits = true;
    // What WikiWords found in the text it searched last, which the list holds;
    // whether that is the page's text, and else what the two have in common,
    // when known.
    mutable MatchList m_wikiWords;
    mutable bool m_scannedText = false;
    mutable std::optional<UnchangedEnds> m_sinceScan;
};
