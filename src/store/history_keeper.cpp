#include "store/history_keeper.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// While typing, a version at most this often.
constexpr qint64 TypingInterval = 5 * 60 * 1000;

// How long a store that failed is left alone before it is tried again.
constexpr qint64 RetryInterval = 10 * 1000;

// How long a write waits for another window's, which takes a moment at most.
constexpr int BusyWait = 250;

// What waits in memory while the history is off.
constexpr qsizetype MostHeldBytes = 64 * 1024 * 1024;
constexpr size_t MostHeld = 200;

// How many pages a quiet moment thins.
constexpr int PagesThinnedAtOnce = 20;

// Of two reasons to keep the same bytes, the one that tells more.
int Rank(VersionReason reason)
{
    switch (reason) {
    case VersionReason::Deletion:
        return 8;
    case VersionReason::Restore:
        return 7;
    case VersionReason::Rename:
        return 6;
    case VersionReason::LargeEdit:
        return 5;
    case VersionReason::WrittenElsewhere:
    case VersionReason::ConflictCopy:
        return 4;
    case VersionReason::ReplacedElsewhere:
    case VersionReason::BeforeMerge:
        return 3;
    case VersionReason::FirstChange:
        return 2;
    case VersionReason::Typing:
        return 1;
    }
    return 0;
}

bool Deletes(const QString& text)
{
    return text.isEmpty() || text == u"delete";
}

QByteArray Digest(const QString& text)
{
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(text.utf16()),
                                        text.size() * qsizetype(sizeof(char16_t))),
        QCryptographicHash::Sha256);
}

} // namespace

HistoryKeeper::HistoryKeeper(QString Path)
    : m_path(std::move(Path))
{
}

HistoryKeeper::~HistoryKeeper() = default;

std::vector<VersionReason> HistoryKeeper::BeforeSave(std::vector<Text> Texts, const Save& Save)
{
    return KeepAll(std::move(Texts), &Save);
}

void HistoryKeeper::Keep(std::vector<Text> Texts)
{
    KeepAll(std::move(Texts), nullptr);
}

std::vector<VersionReason> HistoryKeeper::KeepAll(std::vector<Text> texts, const Save* save)
{
    // What waits is kept as soon as the store works again.
    if (!m_held.empty() && (save || !texts.empty()))
        Ready(save ? save->time : texts.back().time);
    if (save) {
        const bool first = !m_changed.contains(save->name);
        // What the save replaces, for the reason that tells most.
        std::optional<VersionReason> reason;
        if (Deletes(save->text))
            reason = VersionReason::Deletion;
        else if (first)
            reason = VersionReason::FirstChange;
        else if (save->fromOutside && !OwnText(*save))
            reason = VersionReason::WrittenElsewhere;
        else if (save->time - m_lastKept[save->name] >= TypingInterval)
            reason = VersionReason::Typing;
        if (save->hasFile && reason)
            texts.push_back({ save->name, save->fileText, *reason, save->time });
        if (first) {
            m_changed.insert(save->name);
            m_lastKept[save->name] = save->time;
        }
        Saving(*save);
    }
    // The same bytes handed over twice at once are one version, kept for the
    // reason that tells most.
    std::vector<Text> merged;
    for (Text& text : texts) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&text](const Text& other) {
            return other.name == text.name && other.text == text.text;
        });
        if (same == merged.end())
            merged.push_back(std::move(text));
        else if (Rank(text.reason) > Rank(same->reason))
            same->reason = text.reason;
    }
    std::vector<VersionReason> kept;
    for (const Text& text : merged) {
        const std::optional<QByteArray> name = FileNameBytes(text.name);
        if (!name)
            continue;
        NewVersion version { *name, QByteArray(), text.reason, text.time };
        try {
            version.bytes = EncodeCodePage(text.text);
        } catch (const PlatformError&) {
            continue;
        }
        if (Write(version)) {
            kept.push_back(text.reason);
            m_lastKept[text.name] = text.time;
        }
    }
    return kept;
}

// Whether the file that Save replaces holds what this writer saved there
// last: read again on opening the page, it is this program's own text.
bool HistoryKeeper::OwnText(const Save& save) const
{
    if (save.name == m_savingName)
        return save.fileText == m_savingText;
    const auto digest = m_savedDigests.find(save.name);
    return digest != m_savedDigests.end() && digest->second == Digest(save.fileText);
}

// Notes the text Save is about to write. The text is shared with the page's
// own; only a page left is kept as a digest.
void HistoryKeeper::Saving(const Save& save)
{
    if (save.name != m_savingName && !m_savingName.isEmpty())
        m_savedDigests[m_savingName] = Digest(m_savingText);
    m_savedDigests.erase(save.name);
    m_savingName = save.name;
    m_savingText = save.text;
}

bool HistoryKeeper::Write(const NewVersion& version)
{
    if (!Ready(version.time)) {
        Hold(version);
        return false;
    }
    try {
        m_store->Keep(version);
        return true;
    } catch (const HistoryDamaged&) {
        if (Restart(version.time)) {
            try {
                m_store->Keep(version);
                return true;
            } catch (const HistoryError& error) {
                GoOff(error.Description(), version.time);
            }
        }
    } catch (const HistoryError& error) {
        GoOff(error.Description(), version.time);
    }
    Hold(version);
    return false;
}

// Whether the store is open, opening it when it is time to try.
bool HistoryKeeper::Ready(qint64 now)
{
    // A store deleted, replaced or written over under the program would take
    // what is kept with it: the file now at the path, or a new one, takes it
    // instead.
    if (m_store && m_store->Gone())
        m_store.reset();
    if (m_store)
        return true;
    if (m_off && now < m_retryAt)
        return false;
    try {
        // A store that others held a moment ago is not waited for.
        m_store = std::make_unique<PageHistory>(m_path, m_off ? 0 : BusyWait);
    } catch (const HistoryDamaged&) {
        if (!Restart(now))
            return false;
    } catch (const HistoryError& error) {
        GoOff(error.Description(), now);
        return false;
    }
    Flush();
    if (!m_store)
        return false;
    m_store->WaitWhenBusy(BusyWait);
    m_off = false;
    return true;
}

void HistoryKeeper::Flush()
{
    while (!m_held.empty() && m_store) {
        try {
            m_store->Keep(m_held.front());
        } catch (const HistoryError& error) {
            GoOff(error.Description(), m_held.front().time);
            return;
        }
        m_heldBytes -= m_held.front().bytes.size();
        m_held.pop_front();
    }
}

void HistoryKeeper::Hold(const NewVersion& version)
{
    m_held.push_back(version);
    m_heldBytes += version.bytes.size();
    // The oldest give way: the newest are nearest to the page's text.
    while (m_held.size() > 1 && (m_heldBytes > MostHeldBytes || m_held.size() > MostHeld)) {
        m_heldBytes -= m_held.front().bytes.size();
        m_held.pop_front();
    }
}

void HistoryKeeper::GoOff(const QString& why, qint64 now)
{
    m_store.reset();
    m_off = true;
    m_why = why;
    m_retryAt = now + RetryInterval;
}

// Sets a damaged store aside and starts a new one; false, and off, when that
// cannot be done.
bool HistoryKeeper::Restart(qint64 now)
{
    m_store.reset();
    try {
        // Another window may have set it aside already.
        try {
            m_store = std::make_unique<PageHistory>(m_path, BusyWait);
            return true;
        } catch (const HistoryDamaged&) {
        }
        const QString aside = PageHistory::SetAside(m_path);
        m_setAside = QStringLiteral("The history was damaged: it is kept as %1, and a new one "
                                    "was started")
                         .arg(QFileInfo(aside).fileName());
        m_store = std::make_unique<PageHistory>(m_path, BusyWait);
        return true;
    } catch (const HistoryError& error) {
        GoOff(error.Description(), now);
        return false;
    }
}

std::optional<QString> HistoryKeeper::TakeNotice()
{
    if (m_off && !m_toldOff) {
        m_toldOff = true;
        m_setAside.clear();
        return QStringLiteral("The history is off: ") + m_why;
    }
    if (!m_setAside.isEmpty()) {
        m_toldOff = m_off;
        return std::exchange(m_setAside, QString());
    }
    if (!m_off && m_toldOff) {
        m_toldOff = false;
        return QString();
    }
    return std::nullopt;
}

bool HistoryKeeper::Thin(qint64 Now)
{
    if (!Ready(Now))
        return false;
    try {
        if (!m_toThin)
            m_toThin = m_store->Pages();
        for (int i = 0; i < PagesThinnedAtOnce && !m_toThin->empty(); ++i) {
            m_store->Thin(m_toThin->back(), Now);
            m_toThin->pop_back();
        }
    } catch (const HistoryDamaged&) {
        Restart(Now);
        return false;
    } catch (const HistoryError& error) {
        GoOff(error.Description(), Now);
        return false;
    }
    return !m_toThin->empty();
}
