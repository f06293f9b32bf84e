#include "store/page.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "store/conflict_copies.h"
#include "store/history_keeper.h"
#include "store/page_scan.h"
#include "store/word_characters.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

const QString Placeholder = QStringLiteral("This page has not been created. Type some text here.");

// How long the writer waits for a program that holds the page file open: a
// virus scanner, an indexer or a sync tool reading what was just written.
// The window goes on meanwhile (only leaving the page waits, and says
// "Saving..."), and the text set last is saved next.
constexpr std::chrono::milliseconds WriterPatience { 2000 };

// Whether the whole of word is two or more parts, each one capital letter and
// one or more small letters: the words that "^[A-Z][a-z]+([A-Z][a-z]+)+$"
// matches. A run of word characters is a wiki word exactly when it is such a
// word, which is what "\b[A-Z][a-z]+([A-Z][a-z]+)+\b" finds in a text.
// As above, for the characters (or the bytes of a code page of one byte per
// character) from c to end.
template <typename Unit> bool IsCamelCase(const Unit* c, const Unit* end)
{
    int parts = 0;
    while (c != end) {
        if (ClassOf(char16_t(*c++)) != CharacterClass::Capital || c == end
            || ClassOf(char16_t(*c)) != CharacterClass::Small)
            return false;
        while (c != end && ClassOf(char16_t(*c)) == CharacterClass::Small)
            ++c;
        ++parts;
    }
    return parts >= 2;
}

bool IsCamelCase(QStringView word)
{
    return IsCamelCase(word.utf16(), word.utf16() + word.size());
}

bool IsWordByte(char c)
{
    return IsWordCharacter(static_cast<unsigned char>(c));
}

// Where bytes hold word as a whole word, with no word character right before
// or after it, at from or after; -1 where they do not. In a code page of one
// byte per character, ASCII stays as it is and no other byte decodes to an
// ASCII character, so for an ASCII word this is the answer the decoded text
// would give.
qsizetype FindWholeWord(QByteArrayView bytes, const QByteArray& word, qsizetype from = 0)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const qsizetype length = word.size();
    // The capital a wiki word starts with is rare in prose, so memchr finds the
    // few places worth a look fast; the last letter rules out most of them.
    for (const char* at = begin + from; end - at >= length; ++at) {
        at = static_cast<const char*>(std::memchr(at, word[0], size_t(end - at - length + 1)));
        if (!at)
            return -1;
        const char* after = at + length;
        if (after[-1] == word[length - 1] && std::memcmp(at, word.constData(), size_t(length)) == 0
            && (at == begin || !IsWordByte(at[-1])) && (after == end || !IsWordByte(*after)))
            return at - begin;
    }
    return -1;
}

bool HoldsWholeWord(QByteArrayView bytes, const QByteArray& word)
{
    return FindWholeWord(bytes, word) >= 0;
}

// Where text holds word as a whole word, at from or after; -1 where it does
// not.
qsizetype FindWholeWord(QStringView text, QStringView word, qsizetype from = 0)
{
    for (qsizetype at = text.indexOf(word, from); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype after = at + word.size();
        if ((at == 0 || !IsWordCharacter(text[at - 1].unicode()))
            && (after == text.size() || !IsWordCharacter(text[after].unicode())))
            return at;
    }
    return -1;
}

bool HoldsWholeWord(QStringView text, QStringView word)
{
    return FindWholeWord(text, word) >= 0;
}

// Bytes with each whole word Word replaced by NewWord, in a code page of one
// byte per character; nothing when there is none.
std::optional<QByteArray> ReplaceWholeWordBytes(
    QByteArrayView bytes, const QByteArray& word, const QByteArray& newWord)
{
    qsizetype at = FindWholeWord(bytes, word);
    if (at < 0)
        return std::nullopt;
    QByteArray replaced;
    replaced.reserve(bytes.size() + 4 * (newWord.size() - word.size()));
    qsizetype copied = 0;
    for (; at >= 0; at = FindWholeWord(bytes, word, copied)) {
        replaced.append(bytes.sliced(copied, at - copied));
        replaced.append(newWord);
        copied = at + word.size();
    }
    replaced.append(bytes.sliced(copied));
    return replaced;
}

// As above, in a code page whose characters can take two bytes, the second of
// which may look like an ASCII letter. The words are found in the decoded
// text; each is replaced where its bytes stand as whole characters, which the
// decoded text of the result confirms.
std::optional<QByteArray> ReplaceWholeWordDecoded(
    QByteArrayView bytes, const QString& word, const QString& newWord, const QString& path)
{
    const QString text = DecodeCodePage(bytes);
    std::vector<qsizetype> matches;
    for (qsizetype at = FindWholeWord(text, word); at >= 0;
         at = FindWholeWord(text, word, at + word.size()))
        matches.push_back(at);
    if (matches.empty())
        return std::nullopt;
    QString expected;
    qsizetype taken = 0;
    for (const qsizetype at : matches) {
        expected += QStringView(text).sliced(taken, at - taken);
        expected += newWord;
        taken = at + word.size();
    }
    expected += QStringView(text).sliced(taken);

    const QByteArray wordBytes = word.toLatin1();
    QByteArray replaced;
    // The bytes up to copied are whole characters, the first decoded of them
    // of the text.
    qsizetype copied = 0;
    qsizetype decoded = 0;
    for (qsizetype at = bytes.indexOf(wordBytes); at >= 0; at = bytes.indexOf(wordBytes, at + 1)) {
        const QString before = DecodeCodePage(bytes.sliced(copied, at - copied));
        const qsizetype place = decoded + before.size();
        if (QStringView(text).sliced(decoded).startsWith(before)
            && std::binary_search(matches.begin(), matches.end(), place)) {
            replaced.append(bytes.sliced(copied, at - copied));
            replaced.append(newWord.toLatin1());
            copied = at + wordBytes.size();
            decoded = place + word.size();
        }
    }
    replaced.append(bytes.sliced(copied));
    if (DecodeCodePage(replaced) != expected)
        throw PlatformError(
            QStringLiteral("Its links cannot be changed byte for byte in the system's code page"),
            path);
    return replaced;
}

// Calls found with the place and the length of each wiki word of text[from,
// to), characters or the bytes of a code page of one byte per character. from
// must start a word or follow a character that ends one, and to must end a
// word, so that every run of word characters there is whole.
template <typename Unit, typename Found>
void ForEachWikiWord(const Unit* text, qsizetype from, qsizetype to, Found&& found)
{
    qsizetype i = from;
    while (i < to) {
        // A wiki word starts with a capital that starts a word; the quick
        // test for a capital passes over the rest of the text.
        if (char16_t(char16_t(text[i]) - u'A') >= 26
            || (i > 0 && IsWordCharacter(char16_t(text[i - 1])))) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < to && IsWordCharacter(char16_t(text[end])))
            ++end;
        if (IsCamelCase(text + i, text + end))
            found(i, end - i);
        i = end;
    }
}

// Appends the place of each wiki word of text[from, to) to places, as above.
void ScanWikiWords(const QString& Text, qsizetype from, qsizetype to, auto& places)
{
    ForEachWikiWord(reinterpret_cast<const char16_t*>(Text.constData()), from, to,
        [&places](qsizetype at, qsizetype length) {
            places.push_back({ qint32(at), qint32(length) });
        });
}

// Opens a page file for reading; a file that cannot be opened is a page not
// yet created, and gives nothing.
std::unique_ptr<TextStream> OpenPageFile(const FileSystemObject& fileSystem, const QString& path)
{
    try {
        return fileSystem.OpenTextFile(path, IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        return nullptr;
    }
}

// The system clock now, in nanoseconds since 1970, as file times count.
qint64 Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How close two writes of a file can come and still be given the same times.
// Times in whole seconds come from a file system that keeps none finer (ext2
// or ext4 with small inodes, many network file systems; FAT keeps two
// seconds). Finer times are still stamped from the system's coarse clock,
// whose tick is a few milliseconds.
qint64 TimestampStep(const FileVersion& version)
{
    constexpr qint64 Second = 1'000'000'000;
    if (version.modified % Second == 0 && version.changed % Second == 0)
        return 2 * Second;
    return 20'000'000;
}

// The text of the page file at path as a page reads it, and the version read
// in Version: the placeholder for a file that cannot be opened, which is
// Unreadable when it exists (a save must not replace text never seen). Throws
// PlatformError when an opened file cannot be read.
QString ReadPageFile(const QString& path, FileVersion& Version)
{
    const FileSystemObject fileSystem;
    Version = FileVersion();
    const std::unique_ptr<TextStream> stream = OpenPageFile(fileSystem, path);
    if (stream) {
        Version = stream->Version();
        return stream->AtEndOfStream() ? QString() : stream->ReadAll();
    }
    // A folder of the page's name stays what it is: writing over it fails on
    // its own.
    Version = fileSystem.VersionOf(path);
    if (Version.kind == FileVersion::Kind::Present && !fileSystem.FolderExists(path))
        Version.kind = FileVersion::Kind::Unreadable;
    return Placeholder;
}

} // namespace

// A read or look asked for, with what it needs: the page as it was read
// and set when asked, and what it knew of its file then.
struct Page::Reading {
    quint64 serial = 0;
    bool look = false;
    quint64 read = 0;
    quint64 texts = 0;
    Known known;
    QString name;
    // The page file's path then; empty for a name that is no page name.
    QString path;
};

// What a read or look found: the report, and the file as it found it.
struct Page::ReadDone {
    Reading asked;
    ReadReport report;
    Known known;
};

// Calls Arrived on the thread it was made on, when the writer asks it to
// through that thread's event loop.
class SaveNotifier : public QObject {
    Q_OBJECT

public:
    explicit SaveNotifier(std::function<void()> Arrived)
        : m_arrived(std::move(Arrived))
    {
    }

    Q_INVOKABLE void Arrive() { m_arrived(); }

private:
    std::function<void()> m_arrived;
};

// The writer: one thread that saves the texts handed to it, one at a time, in
// order; a text that comes while one is saved waits, and a newer one takes
// its place. Everything the page's thread and the writer share is under
// lock.
struct Page::Writer {
    // One text handed over: everything its save needs, so that a page renamed
    // or read again meanwhile cannot redirect it.
    struct Job {
        quint64 serial = 0;
        // The page's read that the text was set on, and what the page knew
        // of its file then.
        quint64 read = 0;
        Known known;
        QString folder;
        QString name;
        QString path;
        QString text;
    };

    // A report as the writer makes it, with what the page takes from it.
    struct Finished {
        SaveReport report;
        quint64 read = 0;
        // What the save left the file as, as far as it knows; none once a
        // later report of the same read has taken its place in that.
        std::optional<Known> known;
        // For a change found outside: the file as the save found it.
        std::optional<Known> found;
    };

    std::mutex lock;
    // Told when a text waits, when the writer finishes one, and to stop.
    std::condition_variable changed;
    std::optional<Job> waiting;
    bool saving = false;
    // The read or look asked for and not yet begun, and the last one done;
    // a newer one takes the place of either.
    std::optional<Reading> reading;
    std::optional<ReadDone> readDone;
    bool readBusy = false;
    bool stopping = false;
    // The notifier has been asked to call and the reports not yet taken.
    bool told = false;
    std::deque<Finished> finished;
    // Texts the page handed over for the history, kept before the next save.
    std::vector<HistoryKeeper::Text> handed;
    std::unique_ptr<SaveNotifier> notifier;
    std::thread thread;
    // The writer thread's own, once made: what it keeps in the history.
    std::unique_ptr<HistoryKeeper> keeper;

    // The writer thread's own: the read its saves follow, and what it last
    // left the file as, which the next save of that read starts from.
    bool following = false;
    quint64 read = 0;
    Known known;

    void Run(const QString& folder);
    Finished Save(const Job& job, std::vector<HistoryKeeper::Text> texts);
    void Tell();
};

void Page::Writer::Run(const QString& folder)
{
    // What a killed program's saves, or a sync tool that was stopped, left
    // in the folder goes before anything else is written there.
    FileSystemObject().RemoveUnfinishedSaves(folder);

    // The copies of the page that saves made are freed by both threads; once
    // no save has come for a moment, the memory they took goes back. After a
    // longer while, the history is thinned a few pages at a time.
    constexpr auto Quiet = std::chrono::milliseconds(250);
    constexpr auto QuietForThinning = std::chrono::milliseconds(1000);
    bool giveBack = false;
    bool thin = false;
    for (;;) {
        std::optional<Job> job;
        std::optional<Reading> asked;
        std::vector<HistoryKeeper::Text> texts;
        {
            std::unique_lock<std::mutex> guard(lock);
            const auto due = [this] { return waiting || reading || !handed.empty() || stopping; };
            if ((giveBack || thin)
                && !changed.wait_for(guard, giveBack ? Quiet : QuietForThinning, due)) {
                guard.unlock();
                if (giveBack) {
                    giveBack = false;
                    GiveBackFreeMemory();
                    thin = keeper != nullptr;
                } else {
                    thin = keeper->Thin(QDateTime::currentMSecsSinceEpoch());
                }
                continue;
            }
            changed.wait(guard, due);
            // A page that goes away still writes its last text; what it asked
            // to read is of no use to anyone.
            if (!waiting && handed.empty() && (stopping || !reading))
                return;
            // The saves handed over go first: a read comes after them.
            if (!waiting && reading) {
                asked = std::move(reading);
                reading.reset();
                readBusy = true;
            } else {
                job = std::move(waiting);
                waiting.reset();
                texts = std::move(handed);
                handed.clear();
            }
            saving = job.has_value();
        }
        if (asked) {
            // A look of the page that the writer's saves follow starts from
            // what they left the file as, which the page learns only from
            // their reports.
            Known* followed = following && asked->read == read ? &known : nullptr;
            ReadDone done = ReadFor(std::move(*asked), followed);
            {
                const std::lock_guard<std::mutex> guard(lock);
                // A read asked for since makes this one no answer.
                if (!reading)
                    readDone = std::move(done);
                readBusy = false;
            }
            giveBack = true;
            Tell();
            continue;
        }
        if (!job) {
            if (keeper)
                keeper->Keep(std::move(texts));
            continue;
        }
        Finished done = Save(*job, std::move(texts));
        // The text is the report's now; the writer keeps none of it.
        job.reset();
        {
            const std::lock_guard<std::mutex> guard(lock);
            // What a save left the file as is only the page's until the next
            // save of the same read reports: while the window is too busy to
            // take the reports, each would otherwise keep a whole text.
            // A change found outside keeps its own, for the merge.
            if (!finished.empty() && finished.back().read == done.read
                && finished.back().report.outcome != SaveReport::Outcome::ChangedOutside)
                finished.back().known.reset();
            finished.push_back(std::move(done));
            saving = false;
        }
        giveBack = true;
        Tell();
    }
}

// Tells the page's thread that reports wait, once until it has taken them.
void Page::Writer::Tell()
{
    bool tell = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        tell = !told;
        told = true;
    }
    changed.notify_all();
    // Called by name, the call carries nothing that this thread made.
    if (tell)
        QMetaObject::invokeMethod(notifier.get(), "Arrive", Qt::QueuedConnection);
}

Page::ReadDone Page::ReadFor(Reading asked, Known* followed)
{
    ReadDone done;
    done.report.again = asked.look;
    Known known = followed ? *followed : asked.known;
    if (asked.look && (asked.path.isEmpty() || IsKnownVersion(asked.path, known))) {
        done.report.outcome = ReadReport::Outcome::Current;
        if (followed)
            *followed = known;
        done.known = std::move(known);
        done.asked = std::move(asked);
        return done;
    }
    try {
        done.known = ReadKnown(asked.path);
        done.report.outcome = ReadReport::Outcome::Read;
    } catch (const PlatformError&) {
        done.report.outcome = ReadReport::Outcome::Failed;
        done.report.error = std::current_exception();
    }
    done.asked = std::move(asked);
    return done;
}

Page::Writer::Finished Page::Writer::Save(const Job& job, std::vector<HistoryKeeper::Text> texts)
{
    // A text set on a new read of the page starts from what that read knew;
    // the ones after it from what the writer itself left.
    if (!following || job.read != read) {
        following = true;
        read = job.read;
        known = job.known;
    }
    Finished done;
    done.read = job.read;
    done.report.serial = job.serial;
    // What the save replaces goes into the history first: a kill between
    // the two loses no text.
    if (keeper) {
        const HistoryKeeper::Save save { job.name, known.version.kind == FileVersion::Kind::Present,
            known.text, known.outside, job.text, QDateTime::currentMSecsSinceEpoch() };
        done.report.kept = keeper->BeforeSave(std::move(texts), save);
    }
    try {
        Page::Save(job.folder, job.path, job.text, known, WriterPatience);
        done.report.outcome = SaveReport::Outcome::Saved;
    } catch (const PageChangedOutside&) {
        done.report.outcome = SaveReport::Outcome::ChangedOutside;
        done.report.error = std::current_exception();
        Known found;
        try {
            found = ReadKnown(job.path);
        } catch (const PlatformError&) {
            found.taken = Now();
            found.version = FileVersion { FileVersion::Kind::Unreadable };
            found.text = Placeholder;
            found.outside = true;
        }
        done.report.found = found.version;
        done.report.foundText = found.text;
        done.found = std::move(found);
    } catch (...) {
        done.report.outcome = SaveReport::Outcome::Failed;
        done.report.error = std::current_exception();
    }
    done.known = known;
    if (keeper)
        done.report.history = keeper->TakeNotice();
    return done;
}

Page::Page() = default;

Page::~Page()
{
    if (!m_writer)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        m_writer->stopping = true;
    }
    m_writer->changed.notify_all();
    m_writer->thread.join();
}

QString PagesFolder()
{
    return ProgramFolder() + PathSeparator() + QStringLiteral("pages") + PathSeparator();
}

PageNames PagesLinkingTo(const QString& Folder, const QString& Name, QStringList* Unopened,
    const std::optional<UnwrittenPage>& Unwritten)
{
    // Only a wiki word can equal a wiki-word match: for any other name no page
    // links there, whatever the files hold, though the folder is still listed
    // so that a missing one fails as it would otherwise.
    if (!IsCamelCase(Name)) {
        FileSystemObject().GetFolder(Folder).Files();
        return PageNames();
    }
    // Every match is a whole run of word characters, so a page links there
    // exactly when its text holds the name as a whole word; in a code page of
    // one byte per character, exactly when its bytes do, which spares
    // decoding and matching every page.
    const QByteArray name = Name.toLatin1();
    // The page whose file may be behind its text while the writer saves it:
    // its text now decides, without waiting for the disk.
    const bool linksHere
        = Unwritten && Unwritten->IsPage() && HoldsWholeWord(Unwritten->text, Name);
    std::atomic<bool> listed = false;
    const auto unwritten = [&](const QString& file) {
        if (!Unwritten || file != Unwritten->name)
            return false;
        listed = true;
        return true;
    };
    PageNames found;
    if (CodePageIsSingleByte()) {
        found = ScanPageFiles(
            Folder,
            [&](const QString& file, QByteArrayView bytes) {
                return unwritten(file) ? linksHere : HoldsWholeWord(bytes, name);
            },
            std::stop_token(), Unopened);
    } else {
        // With characters of two bytes, the second can be an ASCII letter:
        // the bytes 83 46 are one character in Japanese, not an F. So the
        // text is decoded and searched. Each ASCII character of the text is
        // still a byte of its own there, though, so only pages whose bytes
        // hold the name need decoding.
        found = ScanPageFiles(
            Folder,
            [&](const QString& file, QByteArrayView bytes) {
                if (unwritten(file))
                    return linksHere;
                return bytes.contains(name) && HoldsWholeWord(DecodeCodePage(bytes), Name);
            },
            std::stop_token(), Unopened);
    }
    if (linksHere && !listed)
        found.append(Unwritten->name);
    return found;
}

std::optional<QByteArray> ReplaceWikiWord(
    QByteArrayView Bytes, const QString& Name, const QString& NewName, const QString& Path)
{
    Q_ASSERT(IsCamelCase(Name) && IsCamelCase(NewName));
    if (CodePageIsSingleByte())
        return ReplaceWholeWordBytes(Bytes, Name.toLatin1(), NewName.toLatin1());
    return ReplaceWholeWordDecoded(Bytes, Name, NewName, Path);
}

PageNames Page::Backlinks() const
{
    // This page counts as its text is now.
    const std::optional<UnwrittenPage> unwritten = Unwritten();
    if (unwritten && unwritten->name == m_name)
        return PagesLinkingTo(PagesFolder(), m_name, nullptr, unwritten);
    return PagesLinkingTo(PagesFolder(), m_name);
}

MatchList::MatchList(std::initializer_list<Match> Matches)
{
    m_places.reserve(Matches.size());
    m_words.reserve(Matches.size());
    for (const Match& match : Matches)
        emplace_back(match.FirstIndex(), match.Length(), match.Value());
}

void MatchList::emplace_back(qint32 firstIndex, qint32 length, QString value)
{
    // Found matches have their words in m_text only; once one is added by
    // hand, every match keeps its own word.
    if (m_words.size() != m_places.size()) {
        m_words.reserve(m_places.size() + 1);
        for (const Place& place : m_places)
            m_words.push_back(m_text.mid(place.firstIndex, place.length));
        m_text.clear();
    }
    m_places.push_back({ firstIndex, length });
    m_words.push_back(std::move(value));
    ++m_revision;
    m_lastChange.reset();
}

size_t MatchList::FirstEndingAfter(qint32 Position) const
{
    // Matches stand apart in text order, so their ends are in order too.
    return size_t(
        std::partition_point(m_places.cbegin(), m_places.cend(),
            [Position](const Place& place) { return place.firstIndex + place.length <= Position; })
        - m_places.cbegin());
}

// Makes this the list of Text's wiki words, searching again only where Text
// differs from the text whose matches the list holds.
void MatchList::Update(const QString& Text)
{
    Update(Text, UnchangedBetween(m_text, Text));
}

// As above, where Same tells how much of the text the list holds is Text's
// too, at its start and at its end.
void MatchList::Update(const QString& Text, const UnchangedEnds& Same)
{
    Q_ASSERT(m_words.empty());
    // A text that shares its data with the one scanned last is that text:
    // the list holds a reference, so the data cannot have changed.
    if (m_text.constData() == Text.constData() && m_text.size() == Text.size())
        return;

    // Only the changed span is searched again, widened to whole runs of word
    // characters: a run that the change touches may change its matches, and
    // every other run is where it was, shifted by the change in length.
    const auto* after = reinterpret_cast<const char16_t*>(Text.constData());
    const qsizetype beforeSize = m_text.size();
    const qsizetype afterSize = Text.size();
    const qsizetype prefix = Same.front;
    const qsizetype suffix = Same.back;
    Q_ASSERT(prefix + suffix <= std::min(beforeSize, afterSize));
    qsizetype from = prefix;
    while (from > 0 && IsWordCharacter(after[from - 1]))
        --from;
    qsizetype to = afterSize - suffix;
    while (to < afterSize && IsWordCharacter(after[to]))
        ++to;
    const qsizetype shift = afterSize - beforeSize;

    // The matches that start in [from, to) of the new text, at to - shift
    // and on in the old one, give way to those found there now.
    const auto startsBefore
        = [](const Place& place, qsizetype at) { return place.firstIndex < at; };
    auto first = std::lower_bound(m_places.begin(), m_places.end(), from, startsBefore);
    const auto last = std::lower_bound(first, m_places.end(), to - shift, startsBefore);
    std::vector<Place> found;
    ScanWikiWords(Text, from, to, found);

    const size_t at = size_t(first - m_places.begin());
    const size_t dropped = size_t(last - first);
    if (found.size() > dropped)
        m_places.insert(last, found.size() - dropped, Place {});
    else
        m_places.erase(first + qsizetype(found.size()), last);
    first = std::copy(found.cbegin(), found.cend(), m_places.begin() + qsizetype(at));
    for (auto kept = first; kept != m_places.end(); ++kept)
        kept->firstIndex += qint32(shift);
    m_text = Text;
    ++m_revision;
    m_lastChange = std::pair(qint32(from), qint32(to));
}

const MatchList& Page::WikiWords() const
{
    if (m_scannedText)
        return m_wikiWords;
    if (m_sinceScan)
        m_wikiWords.Update(m_text, *m_sinceScan);
    else
        m_wikiWords.Update(m_text);
    m_scannedText = true;
    return m_wikiWords;
}

MatchList WikiWordsIn(const QString& Text)
{
    MatchList matches;
    matches.m_text = Text;
    ScanWikiWords(Text, 0, Text.size(), matches.m_places);
    return matches;
}

QSet<QString> WikiWordsOfFile(QByteArrayView Bytes)
{
    QSet<QString> words;
    // ASCII stays as it is in a code page of one byte per character, and no
    // other byte is part of a word: the words are found in the bytes.
    if (CodePageIsSingleByte()) {
        ForEachWikiWord(reinterpret_cast<const unsigned char*>(Bytes.data()), 0, Bytes.size(),
            [&](qsizetype at, qsizetype length) {
                words.insert(QString::fromLatin1(Bytes.data() + at, length));
            });
        return words;
    }
    for (const Match& match : WikiWordsIn(DecodeCodePage(Bytes)))
        words.insert(match.Value());
    return words;
}

bool IsWikiWord(QStringView Text)
{
    return IsCamelCase(Text);
}

bool Page::WikiWord(const QString& Text) const
{
    return IsCamelCase(Text);
}

QString Page::GetName() const
{
    return m_name;
}

void Page::SetName(const QString& Value)
{
    // A read asked for before is no answer once this one is made.
    m_readsAsked += m_reading ? 1 : 0;
    m_reading = false;
    m_opening = false;
    // Every save handed over goes into the file of the name it was set for.
    WaitForSaves(-1);
    // All or nothing: a page that cannot be read leaves this page as it was.
    QString previous = std::exchange(m_name, Value);
    const Known before = m_known;
    try {
        Load();
    } catch (...) {
        m_name = std::move(previous);
        throw;
    }
    if (previous == m_name)
        KeepReplacedText(before);
}

QString Page::GetText() const
{
    return m_text;
}

void Page::SetText(const QString& Value, const std::optional<TextSince>& Since)
{
    // A page not yet read whole has no text of its own to save over.
    if (m_opening)
        throw PlatformError(
            QStringLiteral("the page is still being read, so the text was not saved"));
    // What changed is found once, for the check below and for the next
    // search for wiki words.
    const UnchangedEnds same = ChangeFrom(Value, Since);
    if (m_scannedText)
        m_sinceScan = same;
    else if (m_sinceScan)
        m_sinceScan = m_sinceScan->Then(same);
    m_scannedText = false;
    // An edit that removes much of the page at once (select all and type, a
    // large cut) may be a slip: the text before it is kept, even where it
    // was never saved.
    const qsizetype removed = m_text.size() - same.front - same.back;
    std::optional<HistoryKeeper::Text> before;
    if (removed > 1000 || (removed > 0 && 2 * removed > m_text.size()))
        before = ToHandOver(m_text, VersionReason::LargeEdit);
    m_text = Value;
    ++m_texts;
    if (!m_writer) {
        Save(PagesFolder(), FilePath(), m_text, m_known, TextStream::ShortPatience);
        return;
    }
    // What can be known without the disk is told at once.
    const QString path = FilePath();
    try {
        CheckFits(same, path);
    } catch (...) {
        if (before)
            HandOver(std::move(*before));
        throw;
    }
    Writer::Job job { m_texts, m_reads, m_known, PagesFolder(), m_name, path, m_text };
    m_handed = m_text;
    {
        // The text before goes with the save that replaces it.
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        if (before)
            m_writer->handed.push_back(std::move(*before));
        m_writer->waiting = std::move(job);
    }
    m_writer->changed.notify_all();
}

UnchangedEnds Page::ChangeFrom(const QString& Value, const std::optional<TextSince>& Since) const
{
    // Only the text held itself can be taken at its word: an equal copy, or
    // another text at the same place, could have been changed elsewhere.
    if (!Since || m_text.isEmpty() || Since->before.constData() != m_text.constData()
        || Since->before.size() != m_text.size())
        return UnchangedBetween(m_text, Value);
    const UnchangedEnds& same = Since->same;
    Q_ASSERT(same.front >= 0 && same.back >= 0
        && same.front + same.back <= std::min(m_text.size(), Value.size()));
    Q_ASSERT(CommonStart(m_text, Value, same.front) == same.front);
    Q_ASSERT(CommonEnd(m_text, Value, same.back) == same.back);
    return same;
}

// A text whose earlier version fitted the code page can hold a character
// that does not only where it changed: a page of megabytes is not looked
// through whole on every key.
void Page::CheckFits(const UnchangedEnds& Same, const QString& path)
{
    QStringView changed(m_text);
    if (m_textFits) {
        // Whole characters: a pair of surrogates that the change went
        // through is looked at as one.
        qsizetype from = Same.front;
        qsizetype to = m_text.size() - Same.back;
        if (from > 0 && from < m_text.size() && m_text.at(from).isLowSurrogate()
            && m_text.at(from - 1).isHighSurrogate())
            --from;
        if (to > 0 && to < m_text.size() && m_text.at(to).isLowSurrogate()
            && m_text.at(to - 1).isHighSurrogate())
            ++to;
        changed = changed.sliced(from, std::max(from, to) - from);
    }
    m_textFits = false;
    CheckCodePage(changed, path);
    m_textFits = true;
}

void Page::KeepHistory(const QString& StorePath)
{
    m_historyPath = StorePath;
}

void Page::KeepVersion(const QString& Text, VersionReason Reason)
{
    if (std::optional<HistoryKeeper::Text> text = ToHandOver(Text, Reason))
        HandOver(std::move(*text));
}

// What to hand the writer for the history: nothing for the placeholder of a
// page without a file, or without a history.
std::optional<HistoryKeeper::Text> Page::ToHandOver(const QString& text, VersionReason reason) const
{
    if (!m_writer || !m_writer->keeper)
        return std::nullopt;
    if (m_known.version.kind != FileVersion::Kind::Present && text == m_known.text)
        return std::nullopt;
    return HistoryKeeper::Text { m_name, text, reason, QDateTime::currentMSecsSinceEpoch() };
}

void Page::HandOver(HistoryKeeper::Text text)
{
    {
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        m_writer->handed.push_back(std::move(text));
    }
    m_writer->changed.notify_all();
}

void Page::SaveInBackground(std::function<void()> Arrived)
{
    ReuseLargeBlocks();
    auto writer = std::make_unique<Writer>();
    writer->notifier = std::make_unique<SaveNotifier>(std::move(Arrived));
    if (!m_historyPath.isEmpty())
        writer->keeper = std::make_unique<HistoryKeeper>(m_historyPath);
    writer->thread = std::thread(&Writer::Run, writer.get(), PagesFolder());
    m_writer = std::move(writer);
}

std::vector<QString> Page::EarlierTexts() const
{
    if (m_historyPath.isEmpty() || !IsPlainFileName(m_name))
        return {};
    return ConflictCopies::StoreHistory(m_historyPath)->Versions(m_name);
}

std::optional<UnwrittenPage> Page::Unwritten() const
{
    if (!m_handed || !IsSaving())
        return std::nullopt;
    return UnwrittenPage { m_name, *m_handed };
}

bool Page::IsSaving() const
{
    if (!m_writer)
        return false;
    const std::lock_guard<std::mutex> guard(m_writer->lock);
    return m_writer->waiting || m_writer->saving || !m_writer->finished.empty();
}

void Page::ReadInBackground(const QString& Value)
{
    AskToRead(Value, false);
}

void Page::LookInBackground()
{
    // A page still being read gets the file's newest text all the same.
    if (m_opening)
        return;
    AskToRead(m_name, true);
}

void Page::AskToRead(const QString& name, bool look)
{
    Reading asked;
    asked.serial = ++m_readsAsked;
    asked.look = look;
    asked.read = m_reads;
    asked.texts = m_texts;
    asked.known = m_known;
    asked.name = name;
    asked.path = IsPlainFileName(name) ? PagesFolder() + name : QString();
    m_reading = true;
    m_opening = !look;
    if (!m_writer) {
        m_readDone = std::make_unique<ReadDone>(ReadFor(std::move(asked), nullptr));
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        m_writer->reading = std::move(asked);
        m_writer->readDone.reset();
    }
    m_writer->changed.notify_all();
}

bool Page::IsReading() const
{
    return m_reading;
}

bool Page::WaitForRead(int Milliseconds) const
{
    if (!m_writer || !m_reading)
        return true;
    std::unique_lock<std::mutex> guard(m_writer->lock);
    const auto done = [this] { return !m_writer->reading && !m_writer->readBusy; };
    if (Milliseconds < 0) {
        m_writer->changed.wait(guard, done);
        return true;
    }
    return m_writer->changed.wait_for(guard, std::chrono::milliseconds(Milliseconds), done);
}

void Page::TakeFileFound()
{
    if (!m_found) {
        SetName(QString(m_name));
        return;
    }
    const Known before = m_known;
    Known found = std::move(*m_found);
    m_found.reset();
    Take(m_name, std::move(found));
    KeepReplacedText(before);
}

// A page read again whose file has another program's text in place of the
// page's own keeps its own in the history.
void Page::KeepReplacedText(const Known& before)
{
    if (!before.outside && before.version.kind == FileVersion::Kind::Present
        && before.text != m_known.text)
        KeepVersion(before.text, VersionReason::ReplacedElsewhere);
}

std::optional<ReadReport> Page::TakeReadReport(bool TakeChange)
{
    std::unique_ptr<ReadDone> done = std::move(m_readDone);
    if (m_writer) {
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        if (m_writer->readDone) {
            done = std::make_unique<ReadDone>(std::move(*m_writer->readDone));
            m_writer->readDone.reset();
        }
    }
    if (!done || done->asked.serial != m_readsAsked)
        return std::nullopt;
    m_reading = false;
    m_opening = false;
    const Reading& asked = done->asked;
    // A text set since the look was asked for is the user's answer to what
    // the page held then: the writer's save of it finds the change itself.
    if (asked.look && (asked.texts != m_texts || asked.read != m_reads))
        return std::nullopt;
    switch (done->report.outcome) {
    case ReadReport::Outcome::Failed:
    case ReadReport::Outcome::Changed:
        break;
    case ReadReport::Outcome::Current:
        m_known = std::move(done->known);
        break;
    case ReadReport::Outcome::Read: {
        if (asked.look && !TakeChange) {
            done->report.outcome = ReadReport::Outcome::Changed;
            break;
        }
        const Known before = m_known;
        const bool again = asked.name == m_name;
        Take(asked.name, std::move(done->known));
        done->report.again = again;
        if (again)
            KeepReplacedText(before);
        break;
    }
    }
    return std::move(done->report);
}

bool Page::WaitForSaves(int Milliseconds) const
{
    if (!m_writer)
        return true;
    std::unique_lock<std::mutex> guard(m_writer->lock);
    const auto done = [this] { return !m_writer->waiting && !m_writer->saving; };
    if (Milliseconds < 0) {
        m_writer->changed.wait(guard, done);
        return true;
    }
    return m_writer->changed.wait_for(guard, std::chrono::milliseconds(Milliseconds), done);
}

std::optional<SaveReport> Page::TakeSaveReport()
{
    if (!m_writer)
        return std::nullopt;
    Writer::Finished done;
    {
        const std::lock_guard<std::mutex> guard(m_writer->lock);
        if (m_writer->finished.empty()) {
            m_writer->told = false;
            return std::nullopt;
        }
        done = std::move(m_writer->finished.front());
        m_writer->finished.pop_front();
    }
    done.report.current = done.read == m_reads;
    // What the writer found and left is what the page knows of its file now,
    // as the synchronous save would have left it.
    if (done.report.current && done.known)
        m_known = std::move(*done.known);
    if (done.report.current && done.found)
        m_found = std::move(done.found);
    return std::move(done.report);
}

quint64 Page::LastTextNumber() const
{
    return m_texts;
}

bool Page::IsCurrent()
{
    if (!IsPlainFileName(m_name))
        return true;
    // The file moves on under the writer's saves; the writer itself finds a
    // change made outside meanwhile.
    if (IsSaving())
        return true;
    return IsKnownVersion(FilePath(), m_known);
}

QString Page::KnownText() const
{
    return m_known.text;
}

bool Page::IsKnownVersion(const QString& path, Known& known)
{
    const FileVersion now = FileSystemObject().VersionOf(path);
    if (known.version.kind == FileVersion::Kind::Unreadable) {
        // Still there, and as it was when it could not be read.
        FileVersion seen = known.version;
        seen.kind = now.kind;
        return now.kind != FileVersion::Kind::Missing && now == seen;
    }
    if (now == known.version && (!MayHideARewrite(known) || NothingToldSince(known)))
        return true;
    return CatchUp(path, known, now);
}

// Whether the system, which tells every change of the file, has told none
// since the known version was taken: then even a rewrite that kept the file's
// size and times did not come.
bool Page::NothingToldSince(const Known& known)
{
    return known.changes && known.changes->Tells() && known.changes->Count() == known.changesSeen;
}

// The file's told changes, watched from now on when they were not yet.
FileChanges& Page::ChangesOf(const QString& path, Known& known)
{
    if (!known.changes) {
        known.changes = std::make_shared<FileChanges>(path);
        // Nothing was watched when the version was taken.
        known.changesSeen = known.changes->Count() + 1;
    }
    return *known.changes;
}

// Whether another program could have rewritten the file since the version was
// taken without changing it: a rewrite of the same size within the timestamp
// step of the version's times gets the same times.
bool Page::MayHideARewrite(const Known& known)
{
    return known.version.kind == FileVersion::Kind::Present
        && known.taken - qMax(known.version.modified, known.version.changed)
        <= TimestampStep(known.version);
}

// Takes the file as it is now for the known version when it holds the known
// text: what changed was only its times or its identity. Returns whether it
// did. Seen is the file's version now.
bool Page::CatchUp(const QString& path, Known& known, const FileVersion& Seen)
{
    if (Seen.kind != FileVersion::Kind::Present || known.version.kind != FileVersion::Kind::Present)
        return false;
    // Taken before the read, so that a rewrite during the read counts as one
    // that may hide, and is told.
    const qint64 taken = Now();
    const quint64 told = ChangesOf(path, known).Count();
    const std::unique_ptr<TextStream> stream = OpenPageFile(FileSystemObject(), path);
    // What cannot be opened (a folder of the page's name) has only its
    // version to tell.
    if (!stream)
        return Seen == known.version;
    try {
        const QString text = stream->AtEndOfStream() ? QString() : stream->ReadAll();
        if (text != known.text)
            return false;
    } catch (const PlatformError&) {
        return false;
    }
    known.version = stream->Version();
    known.taken = taken;
    known.changesSeen = told;
    return true;
}

bool Page::HasFile() const
{
    return m_known.version.kind == FileVersion::Kind::Present;
}

bool Page::IsUnreadable() const
{
    return m_known.version.kind == FileVersion::Kind::Unreadable;
}

QString Page::FileLocation() const
{
    return IsPlainFileName(m_name) ? FilePath() : QString();
}

QStringList Page::WatchPaths() const
{
    QStringList paths;
    const QString folder = PagesFolder();
    if (IsFaithfulToQt(folder))
        paths.append(folder.chopped(1));
    if (IsPlainFileName(m_name) && IsFaithfulToQt(FilePath()))
        paths.append(FilePath());
    return paths;
}

void Page::Save(const QString& folder, const QString& path, const QString& text, Known& known,
    std::chrono::milliseconds patience)
{
    try {
        // The version's own checks below see any change the file's times
        // show; this one also sees a rewrite that they cannot, and lets a
        // new version with the known text through.
        if (!IsKnownVersion(path, known))
            throw FileChangedError(QString(), path);
        const qint64 taken = Now();
        const FileSystemObject fileSystem;
        if (!fileSystem.FolderExists(folder))
            fileSystem.CreateFolder(folder);
        const std::unique_ptr<TextStream> stream = fileSystem.OpenTextFile(
            path, IOMode::ForWriting, true, TextFormat::Ascii, known.version);
        stream->Write(text);
        // The notices of this save's own rename and deletion are no change;
        // any other that comes meanwhile is, and leaves the count past the
        // one seen.
        FileChanges& changes = ChangesOf(path, known);
        const auto done = qScopeGuard([&changes] { changes.OwnChangesDone(); });
        changes.ExpectOwnChange();
        stream->Close(patience);
        known.version = stream->Version();
        known.taken = taken;
        // The file holds the text's bytes, which is what it reads as: kept
        // bytes beside what they make a character with read as that.
        known.text = ReadBack(text, path);
        known.outside = false;
        if (text == u"delete" || text.isEmpty()) {
            changes.ExpectOwnChange();
            fileSystem.DeleteFile(path, false, known.version, patience);
            known.version = FileVersion();
        }
    } catch (const FileChangedError& error) {
        throw PageChangedOutside(known.version.kind == FileVersion::Kind::Unreadable
                ? QStringLiteral("its file cannot be read; it was left as it is")
                : QStringLiteral("it changed outside Quillory and was not overwritten"),
            error.Path());
    }
}

QString Page::FilePath() const
{
    // The name comes from outside (the last-page setting): one that could
    // name something other than a file in the pages folder is never a path.
    if (!IsPlainFileName(m_name))
        throw PlatformError(u'"' + m_name + QStringLiteral("\" is not a valid page name"));
    return PagesFolder() + m_name;
}

// What reading the page file at path tells: its text and version, read from
// outside; the placeholder for no path (a name that is no page name). Throws
// PlatformError when an opened file cannot be read.
Page::Known Page::ReadKnown(const QString& path)
{
    Known known;
    known.taken = Now();
    known.text = path.isEmpty() ? Placeholder : ReadPageFile(path, known.version);
    known.outside = true;
    return known;
}

void Page::Load()
{
    Take(m_name, ReadKnown(FileLocation()));
}

// Makes the page the one named name, whose file was read as known.
void Page::Take(QString name, Known known)
{
    m_found.reset();
    m_name = std::move(name);
    m_text = known.text;
    // A folder opens as no file, and has a version as a file does.
    m_folder = known.version.kind == FileVersion::Kind::Present && known.text == Placeholder
        && FileSystemObject().FolderExists(FilePath());
    m_known = std::move(known);
    m_handed.reset();
    ++m_reads;
    // Read from the file, the text holds only what the code page holds; the
    // list of wiki words finds for itself what changed.
    m_textFits = true;
    m_scannedText = false;
    m_sinceScan.reset();
}

#include "page.moc"
