#include "store/page_rename.h"

#include "platform/file_writers.h"
#include "platform/program_folder.h"
#include "store/page_history.h"
#include "store/rename_journal.h"
#include "store/rename_log.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// How many times a page that keeps changing under the rename is read again
// before the rename gives up on it.
constexpr int MostTries = 5;

// The most threads that write pages at once, and the fewest pages worth a
// thread of their own.
constexpr size_t WritingThreads = 8;
constexpr size_t PagesPerThread = 8;

// The name a page's file has for a moment when a rename only changes the
// case of its name: a system whose names ignore case may keep the old case
// through a rename straight to the new name (wine does), but never through
// two.
QString CaseStepName(const QString& newName)
{
    return QStringLiteral("~quillory-rename~") + newName;
}

// Gives the page's file at oldName in folder the name newName, which no other
// file has.
void MovePage(const FileSystemObject& fileSystem, const QString& folder, const QString& oldName,
    const QString& newName)
{
    if (oldName.compare(newName, Qt::CaseInsensitive) != 0) {
        fileSystem.RenameFile(folder + oldName, folder + newName);
    } else {
        const QString step = folder + CaseStepName(newName);
        fileSystem.RenameFile(folder + oldName, step);
        try {
            fileSystem.RenameFile(step, folder + newName);
        } catch (const PlatformError&) {
            fileSystem.RenameFile(step, folder + oldName);
            throw;
        }
    }
    // Another window that shows the page follows it to its new name.
    RenameLog::Note(oldName, newName, fileSystem.VersionOf(folder + newName));
}

QString Shown(const QString& name)
{
    return DisplayFileName(name);
}

// What an error says without its path: the messages name the page.
QString Why(const PlatformError& error)
{
    return error.Description();
}

// Throws PlatformError when another program holds the page at path open to
// write it: what it writes after a rewrite took the file's place would go to
// the file replaced, and be lost.
void CheckNotBeingWritten(const QString& path)
{
    if (HeldForWriting(path))
        throw PlatformError(QStringLiteral("another program is writing it"), path);
}

// The page file's bytes and version; nothing when it is missing. Throws
// PlatformError when it exists but cannot be read.
std::optional<std::pair<QByteArray, FileVersion>> ReadBytes(
    const FileSystemObject& fileSystem, const QString& path)
{
    std::unique_ptr<TextStream> stream;
    try {
        stream = fileSystem.OpenTextFile(path, IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        if (fileSystem.VersionOf(path).kind == FileVersion::Kind::Missing)
            return std::nullopt;
        throw;
    }
    QByteArray bytes = stream->ReadAllBytes();
    return std::make_pair(std::move(bytes), stream->Version());
}

// A page's rewrite as planned: the bytes it had, read at version, and the
// bytes with its words replaced.
struct Planned {
    QByteArray before;
    QByteArray after;
    FileVersion version;
};

// Reads the page at path and makes its new bytes; nothing when it is gone or
// holds no such word. Throws PlatformError when it cannot be read, or its
// words cannot be replaced byte for byte.
std::optional<Planned> PlanPage(const FileSystemObject& fileSystem, const QString& path,
    const QString& oldName, const QString& newName)
{
    std::optional<std::pair<QByteArray, FileVersion>> read = ReadBytes(fileSystem, path);
    if (!read)
        return std::nullopt;
    std::optional<QByteArray> after = ReplaceWikiWord(read->first, oldName, newName, path);
    if (!after)
        return std::nullopt;
    return Planned { std::move(read->first), *std::move(after), read->second };
}

// Writes the page at path with its words replaced: the bytes planned while
// the file is still the version they were made of, else its words replaced in
// what it holds now, read again; nothing when it holds none or is gone.
// Returns the bytes that another program had put there meanwhile and that the
// write replaced, when it did. Throws PlatformError when it cannot be read or
// written.
std::optional<QByteArray> RewritePage(const FileSystemObject& fileSystem, const QString& path,
    const QString& oldName, const QString& newName, std::optional<Planned> planned)
{
    bool readAgain = false;
    for (int tries = 1;; ++tries) {
        if (!planned) {
            readAgain = true;
            planned = PlanPage(fileSystem, path, oldName, newName);
            if (!planned)
                return std::nullopt;
        }
        try {
            CheckNotBeingWritten(path);
            const std::unique_ptr<TextStream> stream = fileSystem.OpenTextFile(
                path, IOMode::ForWriting, false, TextFormat::Ascii, planned->version);
            stream->WriteBytes(planned->after);
            // The folder is synced once all pages are written, before the
            // journal goes: a page whose new name was lost is made again.
            stream->Close(TextStream::ShortPatience, TextStream::Placing::SyncedLater);
            if (readAgain)
                return std::move(planned->before);
            return std::nullopt;
        } catch (const FileChangedError&) {
            if (tries == MostTries)
                throw;
            planned.reset();
        }
    }
}

// What a rename replaces, kept in the history of the pages with the rename as
// the reason, and the renamed page's versions carried to its new name. A
// history that fails never fails the rename: why is told.
class RenameHistory {
public:
    RenameHistory()
        : m_path(PageHistory::Beside(ProgramFolder()))
        , m_time(QDateTime::currentMSecsSinceEpoch())
    {
    }

    // Keeps Bytes as the page Name's version before the rename.
    void Keep(const QString& name, const QByteArray& bytes)
    {
        const std::optional<QByteArray> page = FileNameBytes(name);
        if (page && Open())
            Try([&] { m_store->Keep({ *page, bytes, VersionReason::Rename, m_time }); });
    }

    // The versions of From become To's.
    void Move(const QString& from, const QString& to)
    {
        const std::optional<QByteArray> oldPage = FileNameBytes(from);
        const std::optional<QByteArray> newPage = FileNameBytes(to);
        if (oldPage && newPage && Open())
            Try([&] { m_store->MoveVersions(*oldPage, *newPage); });
    }

    // Why something could not be kept or carried over; empty when all was.
    QString Trouble() const { return m_trouble; }

private:
    bool Open()
    {
        if (m_store)
            return true;
        if (!m_trouble.isEmpty())
            return false;
        return Try([&] { m_store = std::make_unique<PageHistory>(m_path); });
    }

    template <typename Work> bool Try(Work&& work)
    {
        try {
            work();
            return true;
        } catch (const HistoryError& error) {
            if (m_trouble.isEmpty())
                m_trouble = error.Description();
            return false;
        }
    }

    QString m_path;
    qint64 m_time;
    std::unique_ptr<PageHistory> m_store;
    QString m_trouble;
};

// The pages that could not be changed, and why the first could not.
struct Failures {
    QStringList pages;
    QString firstPath;
    QString firstWhy;
};

// Rewrites each of the journal's pages, with the bytes planned for it where
// there are any, keeping in the history what it replaces, and gives those
// that failed, once all have been tried, in the journal's order. The pages
// are written on several threads at once: a write waits mostly for its sync,
// and the disk takes several syncs in about the time of one.
Failures RewriteAll(const FileSystemObject& fileSystem, const QString& folder,
    const RenameJournal& journal, const std::vector<std::optional<Planned>>& planned,
    RenameHistory& history)
{
    const size_t count = size_t(journal.pages.size());
    // Each page's bytes go to the history before they are replaced: this
    // thread keeps them, in order, while the writers follow it, each waiting
    // until the page it takes is kept. A version takes much less time than a
    // write, which waits for the disk.
    std::atomic<size_t> kept = 0;
    const auto keep = [&](size_t i) {
        if (planned[i])
            history.Keep(journal.pages.at(qsizetype(i)), planned[i]->before);
        kept.store(i + 1, std::memory_order_release);
        kept.notify_all();
    };
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::optional<QByteArray>> replacedAgain(count);
    std::atomic<size_t> next = 0;
    const auto rewriteOne = [&](size_t i) {
        for (size_t seen = kept.load(std::memory_order_acquire); seen <= i;
             seen = kept.load(std::memory_order_acquire))
            kept.wait(seen, std::memory_order_acquire);
        try {
            replacedAgain[i] = RewritePage(fileSystem, folder + journal.pages.at(qsizetype(i)),
                journal.oldName, journal.newName, planned[i]);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    const auto rewrite = [&] {
        for (size_t i = next++; i < count; i = next++)
            rewriteOne(i);
    };
    // The first save in a folder clears the leftovers of saves cut short:
    // one page first, so that it is over before the threads' saves begin.
    if (count > 0) {
        keep(0);
        rewriteOne(next++);
    }
    std::vector<std::thread> threads;
    const size_t wanted = std::min(WritingThreads, (count + PagesPerThread - 1) / PagesPerThread);
    for (size_t i = 1; i < wanted; ++i) {
        try {
            threads.emplace_back(rewrite);
        } catch (const std::system_error&) {
            // Fewer threads only make the rename slower.
            break;
        }
    }
    for (size_t i = 1; i < count; ++i)
        keep(i);
    rewrite();
    for (std::thread& thread : threads)
        thread.join();
    fileSystem.SyncFolder(folder);
    // What another program wrote meanwhile, which the rename replaced.
    for (size_t i = 0; i < count; ++i) {
        if (replacedAgain[i])
            history.Keep(journal.pages.at(qsizetype(i)), *replacedAgain[i]);
    }

    Failures failures;
    for (size_t i = 0; i < count; ++i) {
        if (!errors[i])
            continue;
        try {
            std::rethrow_exception(errors[i]);
        } catch (const PlatformError& error) {
            if (failures.pages.isEmpty()) {
                failures.firstPath = error.Path();
                failures.firstWhy = Why(error);
            }
        } catch (const std::exception& error) {
            if (failures.pages.isEmpty())
                failures.firstWhy = QString::fromLocal8Bit(error.what());
        }
        failures.pages.append(journal.pages.at(qsizetype(i)));
    }
    return failures;
}

// Writes the journal of what is left after some pages could not be changed,
// and says so.
[[noreturn]] void ThrowUnfinished(RenameJournal journal, const Failures& failures)
{
    journal.moveFile = false;
    journal.pages = failures.pages;
    QString kept;
    try {
        journal.Write();
        kept = QStringLiteral("; they are changed when Quillory starts again");
    } catch (const PlatformError& error) {
        kept = QStringLiteral("; what is left could not be noted: ") + Why(error);
    }
    QString pages = Shown(failures.pages.front());
    if (failures.pages.size() > 1)
        pages += QStringLiteral(" and %1 other pages").arg(failures.pages.size() - 1);
    throw RenameUnfinished(QStringLiteral("The links in %1 still name %2 (%3)%4")
                               .arg(pages, Shown(journal.oldName), failures.firstWhy, kept),
        failures.firstPath);
}

} // namespace

PageRename::PageRename(const QString& OldName, const QString& NewName)
    : m_folder(PagesFolder())
    , m_oldName(OldName)
    , m_newName(NewName)
{
    const FileSystemObject fileSystem;
    CheckNewName(fileSystem);
    CheckPage(fileSystem);
    for (const QString& name : LinkingPages(fileSystem))
        PlanRewrite(fileSystem, name);
}

void PageRename::CheckNewName(const FileSystemObject& fileSystem) const
{
    if (!IsWikiWord(m_newName))
        throw RenameRefused(QStringLiteral("A page name must be a wiki word, such as GardenNotes"));
    const QString path = m_folder + m_newName;
    try {
        fileSystem.CheckFileName(path);
    } catch (const PlatformError& error) {
        throw RenameRefused(
            QStringLiteral("%1 cannot be a file name here: %2").arg(m_newName, Why(error)), path);
    }
    const FileVersion taken = fileSystem.VersionOf(path);
    if (taken.kind == FileVersion::Kind::Missing)
        return;
    // Where file names ignore case, a name that only changes the case of the
    // page's own reaches the page's own file.
    const FileVersion page = fileSystem.VersionOf(m_folder + m_oldName);
    if (m_newName.compare(m_oldName, Qt::CaseInsensitive) == 0
        && taken.kind == FileVersion::Kind::Present && page.kind == FileVersion::Kind::Present
        && taken.device == page.device && taken.file == page.file)
        return;
    throw RenameRefused(QStringLiteral("There is a page named %1 already").arg(m_newName), path);
}

void PageRename::CheckPage(const FileSystemObject& fileSystem)
{
    // A page that has no file yet (or a name that can have none) has only
    // links to change.
    if (!IsPlainFileName(m_oldName))
        return;
    const QString path = m_folder + m_oldName;
    const FileVersion version = fileSystem.VersionOf(path);
    if (version.kind == FileVersion::Kind::Missing)
        return;
    if (version.kind == FileVersion::Kind::Unreadable)
        throw RenameRefused(
            QStringLiteral("%1 cannot be renamed: its file cannot be read").arg(Shown(m_oldName)),
            path);
    // A read-only page stays as it is, name and all.
    try {
        fileSystem.CheckWritable(path);
    } catch (const PlatformError& error) {
        throw RenameRefused(
            QStringLiteral("%1 cannot be renamed: %2").arg(Shown(m_oldName), Why(error)), path);
    }
    m_moveFile = true;
}

PageNames PageRename::LinkingPages(const FileSystemObject& fileSystem) const
{
    QStringList unopened;
    PageNames linking;
    try {
        linking = PagesLinkingTo(m_folder, m_oldName, &unopened);
    } catch (const PlatformError& error) {
        // A wiki without a pages folder has no links to change.
        if (!fileSystem.FolderExists(m_folder))
            return PageNames();
        if (error.Path().size() <= m_folder.size())
            throw RenameRefused(
                QStringLiteral("Could not list the pages: %1").arg(Why(error)), error.Path());
        const QString page = error.Path().sliced(m_folder.size());
        throw RenameRefused(
            QStringLiteral("Could not read %1: %2").arg(Shown(page), Why(error)), error.Path());
    }
    // A page that the scan could not open may link here all the same: it is
    // tried once more, and one that still cannot be read stops the rename.
    return linking + unopened;
}

void PageRename::PlanRewrite(const FileSystemObject& fileSystem, const QString& name)
{
    const QString path = m_folder + name;
    std::optional<std::pair<QByteArray, FileVersion>> read;
    try {
        read = ReadBytes(fileSystem, path);
    } catch (const PlatformError& error) {
        throw RenameRefused(
            QStringLiteral("Could not read %1: %2").arg(Shown(name), Why(error)), path);
    }
    try {
        // Gone since the scan, or no longer linking here.
        if (!read)
            return;
        std::optional<QByteArray> bytes = ReplaceWikiWord(read->first, m_oldName, m_newName, path);
        if (!bytes)
            return;
        fileSystem.CheckWritable(path);
        CheckNotBeingWritten(path);
        const bool itself = m_moveFile && name == m_oldName;
        m_rewrites.push_back(
            { itself ? m_newName : name, read->second, std::move(read->first), *std::move(bytes) });
    } catch (const PlatformError& error) {
        throw RenameRefused(
            QStringLiteral("%1 cannot be changed: %2").arg(Shown(name), Why(error)), path);
    }
}

PageNames PageRename::RewrittenPages() const
{
    PageNames names;
    for (const Rewrite& rewrite : m_rewrites)
        names.append(rewrite.name);
    return names;
}

void PageRename::Carry(const std::function<void()>& Renamed)
{
    const FileSystemObject fileSystem;
    RenameJournal journal { m_oldName, m_newName, m_moveFile, RewrittenPages() };
    try {
        journal.Write();
    } catch (const PlatformError& error) {
        throw RenameRefused(
            QStringLiteral("Could not begin the rename: %1").arg(Why(error)), error.Path());
    }
    RenameHistory history;
    if (m_moveFile) {
        try {
            Move(fileSystem);
        } catch (...) {
            // Nothing has changed: no journal is left either.
            try {
                RenameJournal::Remove();
            } catch (const PlatformError&) {
                // The next start finds the page unmoved, and the journal it
                // cannot finish is dropped there.
            }
            throw;
        }
        journal.moveFile = false;
        if (!journal.pages.isEmpty())
            journal.Write();
    }
    if (Renamed)
        Renamed();
    // The page's versions go with it, a page without a file too.
    history.Move(m_oldName, m_newName);
    std::vector<std::optional<Planned>> planned;
    for (const Rewrite& rewrite : m_rewrites)
        planned.push_back(Planned { rewrite.before, rewrite.after, rewrite.version });
    // The page's own file has moved, which changes its version; the bytes
    // planned still stand when nothing else about it changed.
    if (m_moveFile) {
        const FileVersion moved = fileSystem.VersionOf(m_folder + m_newName);
        for (size_t i = 0; i < m_rewrites.size(); ++i) {
            if (m_rewrites[i].name != m_newName)
                continue;
            FileVersion expected = m_rewrites[i].version;
            expected.changed = moved.changed;
            if (moved == expected)
                planned[i]->version = moved;
            else
                planned[i].reset();
        }
    }
    const Failures failures = RewriteAll(fileSystem, m_folder, journal, planned, history);
    m_historyTrouble = history.Trouble();
    if (!failures.pages.isEmpty()) {
        // Each page is written whole or not at all: with no file moved and
        // no page written, nothing has changed.
        if (!m_moveFile && failures.pages.size() == journal.pages.size()) {
            try {
                RenameJournal::Remove();
            } catch (const PlatformError&) {
                // The next start finds no page left to change.
            }
            throw RenameRefused(QStringLiteral("%1 cannot be changed: %2")
                                    .arg(Shown(failures.pages.front()), failures.firstWhy),
                failures.firstPath);
        }
        ThrowUnfinished(journal, failures);
    }
    try {
        RenameJournal::Remove();
    } catch (const PlatformError&) {
        // Every step is done: the next start finds nothing left to change
        // and removes the journal then.
    }
}

void PageRename::Move(const FileSystemObject& fileSystem)
{
    try {
        MovePage(fileSystem, m_folder, m_oldName, m_newName);
    } catch (const PlatformError& error) {
        if (fileSystem.VersionOf(m_folder + m_newName).kind != FileVersion::Kind::Missing
            && m_newName.compare(m_oldName, Qt::CaseInsensitive) != 0)
            throw RenameRefused(
                QStringLiteral("There is a page named %1 already").arg(m_newName), error.Path());
        throw RenameRefused(
            QStringLiteral("%1 cannot be renamed: %2").arg(Shown(m_oldName), Why(error)),
            error.Path());
    }
}

std::optional<FinishedRename> FinishInterruptedRename()
{
    std::optional<RenameJournal> journal = RenameJournal::Read();
    if (!journal)
        return std::nullopt;
    const FileSystemObject fileSystem;
    const QString folder = PagesFolder();
    if (journal->moveFile) {
        // The listing gives each name as the file has it, so that a rename
        // that only changes the case of the name is seen done or not where
        // file names ignore case.
        QSet<QString> names;
        if (fileSystem.FolderExists(folder)) {
            for (const File& file : fileSystem.GetFolder(folder).Files())
                names.insert(file.Name());
        }
        const bool hasOld = names.contains(journal->oldName);
        const bool hasNew = names.contains(journal->newName);
        if (hasOld && hasNew) {
            // Another file took the new name before the page's own moved,
            // which came before any link changed: nothing changed, and
            // nothing can.
            RenameJournal::Remove();
            return std::nullopt;
        }
        if (hasOld)
            MovePage(fileSystem, folder, journal->oldName, journal->newName);
        else if (!hasNew && names.contains(CaseStepName(journal->newName)))
            fileSystem.RenameFile(
                folder + CaseStepName(journal->newName), folder + journal->newName);
        journal->moveFile = false;
    }
    // The page's versions go with it, unless that was done: versions of the
    // old name now are of no page but this.
    RenameHistory history;
    history.Move(journal->oldName, journal->newName);
    // Every page is read before the first is written, so that the history
    // has each page's bytes before they are replaced. A page that cannot be
    // read is left for the next try.
    std::vector<std::optional<Planned>> planned;
    Failures unread;
    for (const QString& name : journal->pages) {
        try {
            planned.push_back(
                PlanPage(fileSystem, folder + name, journal->oldName, journal->newName));
        } catch (const PlatformError& error) {
            planned.emplace_back();
            if (unread.pages.isEmpty()) {
                unread.firstPath = error.Path();
                unread.firstWhy = Why(error);
            }
            unread.pages.append(name);
        }
    }
    RenameJournal left = *journal;
    left.pages.clear();
    std::vector<std::optional<Planned>> readable;
    for (qsizetype i = 0; i < journal->pages.size(); ++i) {
        if (unread.pages.contains(journal->pages.at(i)))
            continue;
        left.pages.append(journal->pages.at(i));
        readable.push_back(planned[size_t(i)]);
    }
    Failures failures = RewriteAll(fileSystem, folder, left, readable, history);
    if (failures.pages.isEmpty())
        failures = unread;
    else
        failures.pages += unread.pages;
    if (!failures.pages.isEmpty())
        ThrowUnfinished(*journal, failures);
    RenameJournal::Remove();
    return FinishedRename { journal->oldName, journal->newName, history.Trouble() };
}
