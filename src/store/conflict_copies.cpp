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

// Calls Changed on the thread it was made on, when the copies' thread asks it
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

// A sync tool writes a copy and the page it conflicts with one right after
// the other: the folder is looked at once the notices have stopped for this
// long, and then not again for Between. A copy is merged well before the
// window reads the page again (it waits a tenth of a second for the notices
// to settle), so that the page shown is never read without the text the copy
// holds; a listing costs a few milliseconds even of a large folder.
constexpr auto Settle = std::chrono::milliseconds(20);
constexpr auto Between = std::chrono::milliseconds(20);

// A sync tool may still be copying a copy to the other devices when it is
// merged here: removed at once, it would leave the tool's half-made file
// there. It goes this long after the merge.
constexpr auto Linger = std::chrono::seconds(3);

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
    std::function<void()> Changed)
    : m_folder(std::move(Folder))
    , m_hostName(std::move(HostName))
    , m_history(std::move(History))
    , m_notifier(std::make_unique<CopyNotifier>(std::move(Changed)))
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

void ConflictCopies::Look()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_look = true;
    }
    m_changed.notify_all();
}

QStringList ConflictCopies::StayingCopiesOf(const QString& Page) const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    QStringList names;
    const auto staying = m_staying.find(Page);
    if (staying != m_staying.end()) {
        for (const auto& copy : staying->second)
            names.append(copy.first);
    }
    return names;
}

bool ConflictCopies::IsMergeDue(const QString& Page) const
{
    std::vector<File> files;
    try {
        files = FileSystemObject().GetFolder(m_folder).Files();
    } catch (const PlatformError&) {
        return false;
    }
    for (const File& file : files) {
        const QString name = file.Name();
        const std::optional<ConflictCopyName> copy = ConflictCopyOf(name, m_hostName);
        if (!copy || copy->page != Page || !IsConflictCopyIn(m_folder, name, m_hostName))
            continue;
        const FileVersion now = FileSystemObject().VersionOf(Path(name));
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto looked = m_looked.find(name);
        if (looked == m_looked.end() || looked->second != now)
            return true;
    }
    return false;
}

QString ConflictCopies::Path(const QString& name) const
{
    return m_folder + name;
}

void ConflictCopies::Run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(m_lock);
            const auto due = [this] { return m_look || m_stopping; };
            if (m_merged.empty()) {
                m_changed.wait(guard, due);
            } else {
                auto first = m_merged.begin()->second.due;
                for (const auto& merged : m_merged)
                    first = std::min(first, merged.second.due);
                m_changed.wait_until(guard, first, due);
            }
            // Let the notices of one change settle.
            if (!m_stopping && m_look)
                m_changed.wait_for(guard, Settle, [this] { return m_stopping; });
            if (m_stopping)
                return;
            m_look = false;
        }
        RemoveMerged();
        LookAtFolder();
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, Between, [this] { return m_stopping; });
    }
}

void ConflictCopies::RemoveMerged()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto merged = m_merged.begin(); merged != m_merged.end();) {
        if (merged->second.due > now) {
            ++merged;
            continue;
        }
        try {
            FileSystemObject().DeleteFile(Path(merged->first), false, merged->second.version);
        } catch (const PlatformError&) {
            // Changed since the merge, or gone: the look sees to it.
        }
        merged = m_merged.erase(merged);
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
    std::map<QString, std::map<QString, FileVersion>> staying;
    std::map<QString, FileVersion> looked;
    for (const File& file : files) {
        const QString name = file.Name();
        if (!IsConflictCopyIn(m_folder, name, m_hostName))
            continue;
        const QString page = ConflictCopyOf(name, m_hostName)->page;
        const FileVersion now = FileSystemObject().VersionOf(Path(name));
        looked[name] = now;
        // Merged, and waiting to go.
        const auto merged = m_merged.find(name);
        if (merged != m_merged.end() && merged->second.version == now)
            continue;
        bool stays = false;
        {
            // One that stayed stays while it is as it was.
            const std::lock_guard<std::mutex> guard(m_lock);
            const auto before = m_staying.find(page);
            stays = before != m_staying.end() && before->second.contains(name)
                && before->second.at(name) == now;
        }
        if (stays || Merge(page, name))
            staying[page][name] = now;
    }
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto names = [](const std::map<QString, std::map<QString, FileVersion>>& copies) {
            std::vector<std::pair<QString, QString>> all;
            for (const auto& [page, named] : copies) {
                for (const auto& copy : named)
                    all.emplace_back(page, copy.first);
            }
            return all;
        };
        // A copy merged since the last look may be what the page shown waits
        // for (IsMergeDue).
        changed = names(staying) != names(m_staying) || looked != m_looked;
        m_staying = std::move(staying);
        m_looked = std::move(looked);
    }
    if (changed)
        QMetaObject::invokeMethod(m_notifier.get(), "Arrive", Qt::QueuedConnection);
}

bool ConflictCopies::Merge(const QString& page, const QString& name)
{
    try {
        const std::optional<std::pair<QString, FileVersion>> copy = Read(Path(name));
        // Gone meanwhile, or no longer a file to read.
        if (!copy)
            return false;
        const auto& [text, version] = *copy;
        const bool kept = m_history->KeepCopy(page, text);
        const std::optional<std::pair<QString, FileVersion>> mine = Read(Path(page));
        const FileVersion pageVersion
            = mine ? mine->second : FileSystemObject().VersionOf(Path(page));
        // A page file that cannot be read is never written over.
        if (pageVersion.kind == FileVersion::Kind::Unreadable)
            return true;
        const std::vector<QString> bases = m_history->Versions(page);
        bool stays = false;
        if (text.isEmpty()) {
            // An empty copy holds nothing to merge, and may be one still
            // being written: it is left alone.
            stays = true;
        } else if (!mine) {
            // The page was deleted here: the copy brings it back, unless it
            // holds only what the page had before.
            if (std::find(bases.begin(), bases.end(), text) == bases.end())
                WritePage(Path(page), text, pageVersion);
        } else {
            const std::optional<QString> merged = MergeOnBestBase(bases, mine->first, text);
            if (!merged) {
                stays = true;
            } else if (*merged != mine->first) {
                // The page's own text goes into the history first, so that
                // the merge can always be undone.
                stays = !m_history->KeepBeforeMerge(page, mine->first);
                if (!stays)
                    WritePage(Path(page), *merged, pageVersion);
            }
        }
        // A copy whose text the history could not keep stays: removed, the
        // text it held would be only in the merge.
        if (stays || !kept)
            return true;
        m_merged[name] = { version, std::chrono::steady_clock::now() + Linger };
        return false;
    } catch (const FileChangedError&) {
        // The page or the copy changed meanwhile: merged again at the next
        // look, which that change brings about.
        return false;
    } catch (const PlatformError&) {
        // The page cannot be written (read-only, a full disk): the copy
        // stays until it changes.
        return true;
    }
}

#include "conflict_copies.moc"
