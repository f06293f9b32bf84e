#include "store/conflict_copies.h"

#include "platform/code_page.h"
#include "platform/platform_error.h"
#include "store/conflict_copy_name.h"
#include "store/page_history.h"
#include "store/text_merge.h"

#include <QDateTime>
#include <QObject>

#include <algorithm>
#include <chrono>

// Calls Arrived on the thread it was made on, when the copies' thread asks it
// to through that thread's event loop.
class CopyNotifier : public QObject {
    Q_OBJECT

public:
    explicit CopyNotifier(std::function<void()> Arrived)
        : m_arrived(std::move(Arrived))
    {
    }

    Q_INVOKABLE void Arrive() { m_arrived(); }

private:
    std::function<void()> m_arrived;
};

namespace {

// A sync tool writes a copy and the page it conflicts with one after the
// other: the folder is looked at once the notices have stopped for this long,
// and not more often than every Between, however often it changes (each of
// this program's own saves changes it).
constexpr auto Settle = std::chrono::milliseconds(50);
constexpr auto Between = std::chrono::milliseconds(250);

// The text and version of the file Path, or nothing when it cannot be read
// (gone, or no regular file). Throws PlatformError when it opened but cannot
// be read.
std::optional<std::pair<QString, FileVersion>> Read(const QString& path)
{
    std::unique_ptr<TextStream> stream;
    try {
        stream
            = FileSystemObject().OpenTextFile(path, IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    QString text = stream->AtEndOfStream() ? QString() : stream->ReadAll();
    return std::make_pair(std::move(text), stream->Version());
}

// Writes Text into the page file Path while it is the version Expected (as
// Page does: "" and "delete" delete it). Throws PlatformError, and
// FileChangedError when the file changed meanwhile.
void WritePage(const QString& path, const QString& text, const FileVersion& expected)
{
    const FileSystemObject fileSystem;
    if (text.isEmpty() || text == u"delete") {
        if (expected.kind == FileVersion::Kind::Present)
            fileSystem.DeleteFile(path, false, expected);
        return;
    }
    const std::unique_ptr<TextStream> stream
        = fileSystem.OpenTextFile(path, IOMode::ForWriting, true, TextFormat::Ascii, expected);
    stream->Write(text);
    stream->Close();
}

// The history in the pages' store, opened when first needed.
class StoreHistory : public ConflictCopies::History {
public:
    explicit StoreHistory(QString path)
        : m_path(std::move(path))
    {
    }

    std::vector<QString> Versions(const QString& Page) override
    {
        std::vector<QString> texts;
        const std::optional<QByteArray> name = FileNameBytes(Page);
        if (!name || !Open())
            return texts;
        try {
            for (const PageVersion& version : m_store->Versions(*name)) {
                if (texts.size() == MostBases)
                    break;
                texts.push_back(DecodeCodePage(m_store->Bytes(version.content)));
            }
        } catch (const HistoryError&) {
            m_store.reset();
        }
        return texts;
    }

    bool KeepCopy(const QString& Page, const QString& Text) override
    {
        return Keep(Page, Text, VersionReason::ConflictCopy);
    }

    bool KeepBeforeMerge(const QString& Page, const QString& Text) override
    {
        return Keep(Page, Text, VersionReason::BeforeMerge);
    }

private:
    // The earlier versions worth trying as a base: the merge that keeps the
    // most takes one of the newest.
    static constexpr size_t MostBases = 64;

    bool Open()
    {
        if (m_store)
            return true;
        try {
            m_store = std::make_unique<PageHistory>(m_path);
        } catch (const HistoryError&) {
            // Another try at the next copy: the page's writer tells the user
            // why the history is off.
        }
        return m_store != nullptr;
    }

    bool Keep(const QString& page, const QString& text, VersionReason reason)
    {
        const std::optional<QByteArray> name = FileNameBytes(page);
        if (!name || !Open())
            return false;
        try {
            m_store->Keep(
                { *name, EncodeCodePage(text), reason, QDateTime::currentMSecsSinceEpoch() });
            return true;
        } catch (const PlatformError&) {
            m_store.reset();
            return false;
        }
    }

    QString m_path;
    std::unique_ptr<PageHistory> m_store;
};

} // namespace

std::unique_ptr<ConflictCopies::History> ConflictCopies::StoreHistory(const QString& StorePath)
{
    return std::make_unique<::StoreHistory>(StorePath);
}

ConflictCopies::ConflictCopies(QString Folder, std::unique_ptr<History> History, QString HostName,
    std::function<void()> Arrived)
    : m_folder(std::move(Folder))
    , m_hostName(std::move(HostName))
    , m_history(std::move(History))
    , m_notifier(std::make_unique<CopyNotifier>(std::move(Arrived)))
{
    m_thread = std::thread(&ConflictCopies::Run, this);
}

ConflictCopies::~ConflictCopies()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ConflictCopies::Show(const QString& Page)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_shown = Page;
        m_forShown.clear();
        // The new page's session has seen none of its copies.
        std::erase_if(
            m_seen, [](const auto& seen) { return seen.second.handled != Handled::Merged; });
        m_look = true;
    }
    m_changed.notify_all();
}

void ConflictCopies::Look()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_look = true;
    }
    m_changed.notify_all();
}

std::vector<ConflictCopies::Copy> ConflictCopies::TakeCopiesOfShown()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_told = false;
    std::vector<Copy> copies(
        std::make_move_iterator(m_forShown.begin()), std::make_move_iterator(m_forShown.end()));
    m_forShown.clear();
    return copies;
}

void ConflictCopies::Merged(const Copy& Copy)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_merged.push_back(Copy);
        m_look = true;
    }
    m_changed.notify_all();
}

void ConflictCopies::NotMerged(const Copy& Copy)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    const auto seen = m_seen.find(Copy.name);
    if (seen != m_seen.end() && seen->second.version == Copy.version)
        seen->second.handled = Handled::Stays;
}

QString ConflictCopies::Path(const QString& name) const
{
    return m_folder + name;
}

void ConflictCopies::Run()
{
    for (;;) {
        std::vector<Copy> merged;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_look || m_stopping; });
            if (m_stopping)
                return;
            // Let the notices of one change settle.
            m_changed.wait_for(guard, Settle, [this] { return m_stopping; });
            if (m_stopping)
                return;
            m_look = false;
            merged.swap(m_merged);
        }
        for (const Copy& copy : merged) {
            try {
                FileSystemObject().DeleteFile(Path(copy.name), false, copy.version);
            } catch (const PlatformError&) {
                // Changed since it was read, or gone: it is looked at again.
            }
            const std::lock_guard<std::mutex> guard(m_lock);
            m_seen.erase(copy.name);
        }
        LookAtFolder();
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, Between, [this] { return m_stopping; });
    }
}

void ConflictCopies::LookAtFolder()
{
    std::vector<File> files;
    try {
        files = FileSystemObject().GetFolder(m_folder).Files();
    } catch (const PlatformError&) {
        return;
    }
    bool tell = false;
    for (const File& file : files) {
        const QString name = file.Name();
        const std::optional<ConflictCopyName> copyOf = ConflictCopyOf(name, m_hostName);
        if (!copyOf || copyOf->page == name)
            continue;
        // A pattern that a page's own name could have counts only beside
        // that page.
        if (!copyOf->certain
            && FileSystemObject().VersionOf(Path(copyOf->page)).kind != FileVersion::Kind::Present)
            continue;
        const FileVersion now = FileSystemObject().VersionOf(Path(name));
        QString shown;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            const auto seen = m_seen.find(name);
            if (seen != m_seen.end() && seen->second.version == now)
                continue;
            shown = m_shown;
        }
        std::optional<std::pair<QString, FileVersion>> read;
        try {
            read = Read(Path(name));
        } catch (const PlatformError&) {
            continue;
        }
        if (!read)
            continue;
        auto& [text, version] = *read;
        const bool kept = m_history->KeepCopy(copyOf->page, text);
        if (copyOf->page != shown) {
            MergeInBackground(copyOf->page, name, version, text, kept);
            continue;
        }
        Copy copy { copyOf->page, name, version, std::move(text), version.modified / 1'000'000,
            m_history->Versions(copyOf->page), kept };
        const std::lock_guard<std::mutex> guard(m_lock);
        // The page shown may have changed meanwhile; the next look sees to it.
        if (m_shown != shown)
            continue;
        m_seen[name] = { version, Handled::HandedOver };
        m_forShown.push_back(std::move(copy));
        tell = tell || !m_told;
        m_told = true;
    }
    if (tell)
        QMetaObject::invokeMethod(m_notifier.get(), "Arrive", Qt::QueuedConnection);
}

void ConflictCopies::MergeInBackground(const QString& page, const QString& name,
    const FileVersion& version, const QString& text, bool kept)
{
    Handled handled = Handled::Merged;
    try {
        std::optional<std::pair<QString, FileVersion>> mine = Read(Path(page));
        const FileVersion pageVersion
            = mine ? mine->second : FileSystemObject().VersionOf(Path(page));
        if (pageVersion.kind == FileVersion::Kind::Unreadable)
            return;
        const std::vector<QString> bases = m_history->Versions(page);
        if (text.isEmpty()) {
            // An empty copy holds nothing to merge.
        } else if (!mine) {
            // The page was deleted here: the copy brings it back, unless it
            // holds only what the page had before.
            if (std::find(bases.begin(), bases.end(), text) == bases.end())
                WritePage(Path(page), text, pageVersion);
        } else {
            const std::optional<QString> merged = MergeOnBestBase(bases, mine->first, text);
            if (!merged) {
                handled = Handled::Stays;
            } else if (*merged != mine->first) {
                // The page's own text goes into the history first, so that
                // the merge can always be undone.
                if (!m_history->KeepBeforeMerge(page, mine->first))
                    handled = Handled::Stays;
                else
                    WritePage(Path(page), *merged, pageVersion);
            }
        }
        // A copy whose text the history could not keep stays: removed, the
        // text it held is only in the merge.
        if (!kept)
            handled = Handled::Stays;
        if (handled == Handled::Merged)
            FileSystemObject().DeleteFile(Path(name), false, version);
    } catch (const FileChangedError&) {
        // The page or the copy changed meanwhile: it is looked at again.
        return;
    } catch (const PlatformError&) {
        // The page cannot be written (read-only, a full disk): the copy
        // stays until it changes.
        handled = Handled::Stays;
    }
    const std::lock_guard<std::mutex> guard(m_lock);
    if (handled == Handled::Merged)
        m_seen.erase(name);
    else
        m_seen[name] = { version, handled };
}

#include "conflict_copies.moc"
