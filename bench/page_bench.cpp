// Prints how fast the page store is beside the floors it cannot beat: the
// backlinks scan against grep and ripgrep over the same pages folder (warm,
// and cold after dropping the page cache when run as root; on every core, on
// one, and both held to the same two cores as on a small laptop), the search
// of every page as the search dialog shows it against ripgrep, the wiki-word
// scan in MB/s, and a save against the same bytes written raw with fdatasync
// and rename. Warm figures are the median of five runs after a warm-up, cold
// ones the median of three; the backlinks contenders take turns run by run.

#include "editor/rich_text_box.h"
#include "session/main_window.h"
#include "store/page.h"
#include "store/page_completion.h"
#include "store/page_links.h"
#include "store/page_rename.h"
#include "store/page_search.h"
#include "windows/browser.h"
#include "windows/completion.h"
#include "windows/search.h"

#include "platform/code_page.h"
#include "platform/file_changes.h"
#include "platform/program_folder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

constexpr int PageBytes = 4'000;
const QString Target = u"GardenPlan"_s;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Five timed runs after one untimed one, so that caches are warm for all.
double MedianOfFive(const std::function<void()>& work)
{
    work();
    std::vector<double> times;
    for (int run = 0; run < 5; ++run)
        times.push_back(Seconds(work));
    return Median(times);
}

// Empties the page cache, so that the next run reads from the disk.
bool DropCaches()
{
    sync();
    QFile control(u"/proc/sys/vm/drop_caches"_s);
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

// Notes as a person writes them: sentences of everyday words, the common
// ones far more often than the rare ones, a capital at each start, commas,
// paragraphs and lists, and now and then a link to another page. A few pages
// name the target, and a very few hold a word that only looks like it, so
// that both scans are seen to count whole words only, without making such
// words common enough to change what a search costs.
class TextMaker {
public:
    TextMaker()
    {
        const QStringList nouns = { u"Garden"_s, u"Plan"_s, u"Meeting"_s, u"Notes"_s, u"Project"_s,
            u"Ideas"_s, u"Recipe"_s, u"Book"_s, u"List"_s, u"Travel"_s, u"Budget"_s, u"Work"_s,
            u"Home"_s, u"Reading"_s, u"Log"_s, u"Week"_s, u"Review"_s, u"Health"_s, u"Music"_s,
            u"Family"_s, u"Car"_s, u"House"_s, u"Tax"_s, u"Trip"_s, u"Plant"_s, u"Seed"_s,
            u"Tool"_s, u"Shop"_s, u"Paper"_s, u"Draft"_s };
        QRandomGenerator random(5);
        QSet<QString> seen = { Target };
        while (m_links.size() < 400) {
            QString name;
            for (int parts = 2 + int(random.bounded(2)); parts > 0; --parts)
                name += nouns[random.bounded(int(nouns.size()))];
            if (!seen.contains(name)) {
                seen.insert(name);
                m_links.append(name);
            }
        }
    }

    QString Make(qsizetype size, bool namesTarget, bool nearMiss)
    {
        static const QStringList words = { u"the"_s, u"to"_s, u"and"_s, u"a"_s, u"of"_s, u"I"_s,
            u"in"_s, u"it"_s, u"is"_s, u"for"_s, u"that"_s, u"on"_s, u"with"_s, u"we"_s, u"this"_s,
            u"be"_s, u"at"_s, u"have"_s, u"not"_s, u"but"_s, u"from"_s, u"or"_s, u"will"_s,
            u"next"_s, u"week"_s, u"need"_s, u"some"_s, u"more"_s, u"time"_s, u"when"_s, u"about"_s,
            u"there"_s, u"out"_s, u"up"_s, u"should"_s, u"after"_s, u"before"_s, u"new"_s, u"old"_s,
            u"good"_s, u"first"_s, u"last"_s, u"water"_s, u"plants"_s, u"tomatoes"_s, u"soil"_s,
            u"spring"_s, u"summer"_s, u"order"_s, u"call"_s, u"email"_s, u"meeting"_s, u"notes"_s,
            u"idea"_s, u"project"_s, u"check"_s, u"again"_s, u"maybe"_s, u"really"_s, u"think"_s,
            u"because"_s, u"still"_s, u"done"_s, u"todo"_s, u"price"_s, u"12"_s, u"2024"_s,
            u"café"_s, u"naïve"_s, u"don't"_s, u"it's"_s, u"e.g."_s, u"(see"_s, u"below)"_s };
        QString text;
        text.reserve(size + 64);
        qsizetype targetAt = namesTarget ? qsizetype(m_random.bounded(int(size))) : -1;
        qsizetype missAt = nearMiss ? qsizetype(m_random.bounded(int(size))) : -1;
        bool sentenceStart = true;
        while (text.size() < size) {
            if (targetAt >= 0 && text.size() >= targetAt) {
                text += Target;
                targetAt = -1;
            } else if (missAt >= 0 && text.size() >= missAt) {
                static const QStringList misses
                    = { u"GardenPlans"_s, u"MyGardenPlan"_s, u"GardenPlan2"_s, u"GardenPlan_x"_s };
                text += misses[m_random.bounded(int(misses.size()))];
                missAt = -1;
            } else if (m_random.bounded(40) == 0) {
                text += m_links[m_random.bounded(int(m_links.size()))];
            } else {
                // A rough Zipf law: the square of a uniform pick favours the
                // front of the list.
                const double pick = m_random.generateDouble();
                QString word = words[int(pick * pick * words.size())];
                if (sentenceStart)
                    word[0] = word[0].toUpper();
                text += word;
            }
            sentenceStart = false;
            const int end = int(m_random.bounded(100));
            if (end < 7) {
                text += u"."_s;
                sentenceStart = true;
            } else if (end < 12) {
                text += u","_s;
            }
            if (sentenceStart && m_random.bounded(5) == 0)
                text += m_random.bounded(3) == 0 ? u"\n\n- "_s : u"\n\n"_s;
            else
                text += u" "_s;
        }
        return text;
    }

    // A page name that no other page has.
    QString PageName(int index) const
    {
        return m_links[index % m_links.size()] + QString::number(index / m_links.size());
    }

    // A page name that no other page has and that a link can name: first the
    // names the pages link to, then others made from them.
    QString WikiPageName(int index) const
    {
        static const QStringList firsts = { u"Old"_s, u"New"_s, u"Summer"_s, u"Winter"_s,
            u"Spring"_s, u"Autumn"_s, u"Big"_s, u"Small"_s, u"Early"_s, u"Late"_s, u"Daily"_s,
            u"Weekly"_s, u"Monthly"_s, u"Yearly"_s, u"Quick"_s, u"Long"_s, u"Short"_s, u"Second"_s,
            u"Third"_s, u"Last"_s, u"Next"_s, u"Spare"_s, u"Shared"_s, u"Private"_s, u"Family"_s };
        const qsizetype round = index / m_links.size();
        const QString& link = m_links[index % m_links.size()];
        return round == 0 ? link : firsts[(round - 1) % firsts.size()] + link;
    }

private:
    QStringList m_links;
    QRandomGenerator m_random { 42 };
};

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The names a search tool lists, run in the program folder as a user would,
// or nothing when it cannot be run.
std::optional<QSet<QString>> Search(const QList<QByteArray>& command)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> arguments;
    for (const QByteArray& argument : command)
        arguments.push_back(const_cast<char*>(argument.constData()));
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char*>("LC_ALL=C"));
    environment.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(
        &child, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    QByteArray output;
    char buffer[65536];
    for (ssize_t count; (count = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, count);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    QSet<QString> names;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty())
            names.insert(QFile::decodeName(line.mid(line.indexOf('/') + 1)));
    }
    return names;
}

// The bytes written the plainest safe way: a new file, one write, fdatasync,
// rename over the page.
void RawSave(const QByteArray& folder, const QByteArray& bytes)
{
    const QByteArray temporary = folder + "raw.tmp";
    const QByteArray target = folder + "RawPage";
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()
        || fdatasync(fd) != 0 || close(fd) != 0
        || rename(temporary.constData(), target.constData()) != 0) {
        std::perror("raw save");
        std::exit(1);
    }
}

// The first count cores of those the process may run on, as taskset takes
// them ("0,1"), and the set of them.
QByteArray FirstCores(int count, cpu_set_t& cores)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        std::exit(1);
    CPU_ZERO(&cores);
    QByteArray list;
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &cores);
            list += (list.isEmpty() ? "" : ",") + QByteArray::number(cpu);
            --count;
        }
    }
    return list;
}

// Runs work with the process pinned to the first count cores, as on a
// machine with that many.
void OnCores(int count, const std::function<void()>& work)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        std::exit(1);
    cpu_set_t few;
    FirstCores(count, few);
    sched_setaffinity(0, sizeof few, &few);
    work();
    sched_setaffinity(0, sizeof all, &all);
}

struct Wiki {
    QString pages; // the pages folder, ending in a slash
    qint64 bytes = 0;
};

// Makes folder the program's folder and fills its pages folder with
// pageCount pages of ordinary notes, the same ones on every run, one in
// targetOneIn of them naming the target, named so that links can reach them
// with wikiWordNames, then makes it the current folder so
// the command-line tools can be given "pages/". Nothing when it cannot be
// entered.
std::optional<Wiki> FillWiki(TextMaker& maker, int pageCount, const QString& folder,
    int targetOneIn = 100, bool wikiWordNames = false)
{
    SetProgramFolderForTesting(folder);
    Wiki wiki { folder + u"/pages/"_s };
    QDir().mkpath(wiki.pages);
    QRandomGenerator random(7);
    for (int i = 0; i < pageCount; ++i) {
        // Sizes spread from a few lines to a few pages, about PageBytes on
        // average.
        const qsizetype size = 300 + qsizetype(random.bounded(2 * PageBytes - 600));
        const QByteArray content = EncodeCodePage(
            maker.Make(size, random.bounded(targetOneIn) == 0, random.bounded(300) == 0));
        wiki.bytes += content.size();
        const QString name = wikiWordNames ? maker.WikiPageName(i) : maker.PageName(i);
        WriteFile(wiki.pages + name, content);
    }
    if (chdir(QFile::encodeName(folder).constData()) != 0)
        return std::nullopt;
    return wiki;
}

bool BenchBacklinks(TextMaker& maker, int pageCount)
{
    QTemporaryDir folder;
    const std::optional<Wiki> wiki = FillWiki(maker, pageCount, folder.path());
    if (!wiki)
        return false;

    struct Contender {
        const char* name;
        std::function<std::optional<QSet<QString>>()> run;
    };
    Page page;
    page.SetName(Target);
    PageNames found;
    const auto ours = [&]() -> std::optional<QSet<QString>> {
        found = page.Backlinks();
        return QSet<QString>(found.begin(), found.end());
    };
    const QByteArray target = Target.toLatin1();
    cpu_set_t unused;
    const QByteArray twoCores = FirstCores(2, unused);
    const std::vector<Contender> contenders = {
        { "Backlinks", ours },
        { "Backlinks on one core",
            [&] {
                std::optional<QSet<QString>> names;
                OnCores(1, [&] { names = ours(); });
                return names;
            } },
        { "Backlinks on 2 cores",
            [&] {
                std::optional<QSet<QString>> names;
                OnCores(2, [&] { names = ours(); });
                return names;
            } },
        { "grep -rlwF",
            [&] {
                return Search({ "grep", "-rlwF", target, "pages/" });
            } },
        { "rg -j1 -lw",
            [&] {
                return Search({ "rg", "-j1", "-lw", target, "pages/" });
            } },
        { "rg -lw on 2 cores",
            [&] {
                return Search({ "taskset", "-c", twoCores, "rg", "-lw", target, "pages/" });
            } },
        { "rg -lw",
            [&] {
                return Search({ "rg", "-lw", target, "pages/" });
            } },
    };
    // Which of them the ratios are taken of.
    enum { All, OneCore, TwoCores, Grep, RgOneThread, RgTwoCores, Rg };

    const QSet<QString> expected = *ours();
    std::printf("\nWiki of %d pages, %.1f MB; %lld of them name %s\n", pageCount, wiki->bytes / 1e6,
        static_cast<long long>(expected.size()), qPrintable(Target));
    bool same = expected.size() == found.size();
    const bool cold = geteuid() == 0 && DropCaches();
    for (const bool coldRun : { false, true }) {
        if (coldRun && !cold) {
            std::printf("cold: not measured (dropping the page cache needs root)\n");
            break;
        }
        // The contenders take turns run by run, so that the load of a shared
        // machine and the disk's changes of speed touch all of them alike.
        const int runs = coldRun ? 3 : 5;
        std::vector<std::vector<double>> runTimes(contenders.size());
        std::vector<std::optional<QSet<QString>>> names(contenders.size());
        for (int run = coldRun ? 0 : -1; run < runs; ++run) {
            for (size_t i = 0; i < contenders.size(); ++i) {
                if (coldRun)
                    DropCaches();
                const double time = Seconds([&] { names[i] = contenders[i].run(); });
                // The first warm run fills the caches for all and is not counted.
                if (run >= 0)
                    runTimes[i].push_back(time);
            }
        }
        std::vector<double> times;
        for (size_t i = 0; i < contenders.size(); ++i) {
            const double time = Median(runTimes[i]);
            times.push_back(names[i] ? time : NAN);
            const bool agrees = names[i] && *names[i] == expected;
            same = same && (agrees || !names[i]);
            std::printf("%-5s %-22s %9.2f ms  %s\n", coldRun ? "cold" : "warm", contenders[i].name,
                time * 1e3,
                !names[i]    ? "(could not run)"
                    : agrees ? "same pages"
                             : "OTHER PAGES");
        }
        const char* run = coldRun ? "cold" : "warm";
        std::printf(
            "%-5s Backlinks / grep -rlwF             %6.2f\n", run, times[All] / times[Grep]);
        std::printf("%-5s on one core / rg -j1 -lw           %6.2f\n", run,
            times[OneCore] / times[RgOneThread]);
        std::printf("%-5s Backlinks / rg -lw, all cores      %6.2f  (goal <= 1.0)\n", run,
            times[All] / times[Rg]);
        std::printf("%-5s Backlinks / rg -lw, both on %-6s %6.2f  (goal <= 1.0)\n", run,
            twoCores.constData(), times[TwoCores] / times[RgTwoCores]);
    }
    if (chdir("/") != 0)
        return false;
    return same;
}

// The full scan of a text, and the scan after a keystroke: one character
// typed at a random place of the page, the way the editor asks after every
// change. Only the WikiWords call is timed, not the save before it.
void BenchWikiWords(TextMaker& maker)
{
    QTemporaryDir folder;
    SetProgramFolderForTesting(folder.path());
    constexpr qsizetype size = 1 << 20;
    QString text = maker.Make(size, true, false).left(size);
    size_t matches = 0;
    const double full = MedianOfFive([&] { matches = WikiWordsIn(text).size(); });
    std::printf("%-40s %8.1f MB/s (%.2f ms, %zu matches)\n",
        "WikiWordsIn on 1 MiB of text:", size / 1e6 / full, full * 1e3, matches);

    Page page;
    page.SetName(u"LongPage"_s);
    page.SetText(text);
    page.WikiWords();
    QRandomGenerator random(11);
    std::vector<double> times;
    for (int key = 0; key < 40; ++key) {
        const qsizetype at = random.bounded(int(text.size()));
        text.insert(at, key % 4 == 0 ? u' ' : QChar(u'a' + key % 26));
        page.SetText(text);
        times.push_back(Seconds([&] { matches = page.WikiWords().size(); }));
    }
    const double keystroke = Median(times);
    std::printf("%-40s %8.3f ms (full scan / keystroke: %.1f)\n",
        "WikiWords after a keystroke, 1 MiB:", keystroke * 1e3, full / keystroke);
}

void BenchSetText(TextMaker& maker)
{
    QTemporaryDir folder;
    SetProgramFolderForTesting(folder.path());
    const QByteArray pages = QFile::encodeName(folder.path() + u"/pages/"_s);
    std::printf("SetText: the synchronous save of a page that changes each time, on this "
                "disk, where its change notices tell that no other program wrote the page, "
                "and as on a network folder, where they cannot and the page file is read "
                "back and compared; beside a raw save of the same bytes, in turn.\n");
    for (const qsizetype size : { 10 * 1024, 100 * 1024, 1024 * 1024 }) {
        // Two texts of one size in turn, so that every save changes the page.
        const QString texts[2] = { maker.Make(size, false, false).left(size),
            maker.Make(size, false, false).left(size) };
        const QByteArray bytes[2] = { EncodeCodePage(texts[0]), EncodeCodePage(texts[1]) };
        const int saves = size < 1024 * 1024 ? 20 : 10;
        Page told;
        told.SetName(u"SavedPage"_s);
        told.SetText(texts[1]);
        SetFileChangesUntoldForTesting(true);
        Page untold;
        untold.SetName(u"OtherPage"_s);
        untold.SetText(texts[1]);
        SetFileChangesUntoldForTesting(false);
        RawSave(pages, bytes[1]);
        // The three take turns save by save, so that the disk's changes of
        // speed, which are large, touch them alike.
        std::vector<double> ours;
        std::vector<double> network;
        std::vector<double> floor;
        for (int run = 0; run < 5; ++run) {
            double oursTotal = 0;
            double networkTotal = 0;
            double floorTotal = 0;
            for (int i = 0; i < saves; ++i) {
                oursTotal += Seconds([&] { told.SetText(texts[i % 2]); });
                networkTotal += Seconds([&] { untold.SetText(texts[i % 2]); });
                floorTotal += Seconds([&] { RawSave(pages, bytes[i % 2]); });
            }
            ours.push_back(oursTotal / saves);
            network.push_back(networkTotal / saves);
            floor.push_back(floorTotal / saves);
        }
        const double setText = Median(ours);
        const double networkText = Median(network);
        const double raw = Median(floor);
        std::printf("SetText %4lld KB: %7.3f ms; write+fdatasync+rename: %7.3f ms; ratio %.2f "
                    "(goal <= 1.5); as on a network folder %7.3f ms, ratio %.2f\n",
            static_cast<long long>(size / 1024), setText * 1e3, raw * 1e3, setText / raw,
            networkText * 1e3, networkText / raw);
    }
}

// The search dialog's main window, for a dialog measured alone.
class NoWindow : public MainWindow {
public:
    bool OpenPage(const QString&) override { return false; }
    void ShowFindLine() override { }
    void FindAgain(bool) override { }
    void ShowBacklinks(const PageNames&) override { }
    void ShowSearch() override { }
    void ShowRename() override { }
    void RenamePage(const QString&) override { }
    void ShowCompletion(const PageCompletion&, const QString&) override { }
    void ShowPageLinks(const PageLinks&, bool) override { }
    std::optional<QString> ShowHistory(const QString&, const QString&) override
    {
        return std::nullopt;
    }
    void ReportError(Action, const QString&) override { }
    void ClearError(Action) override { }
    void Close() override { }
};

// What the user waits for in the search dialog: a keystroke in its box until
// the list shows what the words find, on a wiki of ordinary notes, warm,
// beside ripgrep listing the files that hold the same word ignoring case on
// all threads. The dialog is typed into as a user types "tomatoes soil"; each
// keystroke is one full search of every page. Also the search alone, and the
// empty box (every page listed).
bool BenchSearch(TextMaker& maker, int pageCount)
{
    QTemporaryDir folder;
    const std::optional<Wiki> wiki = FillWiki(maker, pageCount, folder.path());
    if (!wiki)
        return false;
    const QString& pages = wiki->pages;
    std::printf("\nSearch on %d pages, %.1f MB, warm; each figure the median of 5 runs\n",
        pageCount, wiki->bytes / 1e6);

    // Ripgrep's list, with the names that hold the word too: the pages our
    // search must give.
    const auto expected = [&](const QString& word) -> std::optional<QSet<QString>> {
        std::optional<QSet<QString>> names
            = Search({ "rg", "-il", "-F", "--", word.toUtf8(), "pages/" });
        if (!names)
            return names;
        for (int i = 0; i < pageCount; ++i) {
            if (maker.PageName(i).contains(word, Qt::CaseInsensitive))
                names->insert(maker.PageName(i));
        }
        return names;
    };
    bool same = true;
    for (const QString& word :
        { u"tomatoes"_s, u"soil"_s, u"café"_s, u"CAFÉ"_s, u"gardenplan"_s }) {
        std::optional<QSet<QString>> rg;
        const double rgTime = MedianOfFive([&] { rg = expected(word); });
        PageNames found;
        const double ours = MedianOfFive([&] { found = SearchPages(pages, { word }); });
        const QSet<QString> foundSet(found.begin(), found.end());
        const bool agrees = rg && *rg == foundSet;
        // rg reads the files as UTF-8, so a word beyond ASCII is no fair
        // comparison there: its figure is shown, its pages not compared.
        const bool ascii = word.toLatin1() == word.toUtf8();
        same = same && (agrees || !rg || !ascii);
        std::printf("SearchPages %s %8.2f ms, %5lld pages; rg -il %8.2f ms  %s\n",
            qPrintable((u"\""_s + word + u"\""_s).leftJustified(12)), ours * 1e3,
            static_cast<long long>(found.size()), rgTime * 1e3,
            !rg          ? "(rg could not run)"
                : agrees ? "same pages"
                : ascii  ? "OTHER PAGES"
                         : "(rg reads UTF-8: not compared)");
    }

    // The dialog, typed into as a user types; nothing is opened from it.
    NoWindow window;
    ::Search dialog(window, nullptr);
    dialog.show();
    auto* box = dialog.findChild<QLineEdit*>(u"Words"_s);
    auto* list = dialog.findChild<QListWidget*>(u"Pages"_s);
    const QString typed = u"tomatoes soil"_s;
    const auto waitForList = [&] {
        while (dialog.IsSearching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
    };
    std::vector<double> medians;
    std::vector<double> worsts;
    std::vector<double> indexTimes;
    for (int run = 0; run < 6; ++run) {
        box->clear();
        waitForList();
        std::vector<double> keys;
        for (const QChar character : typed) {
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(box, character.toLatin1());
            waitForList();
            keys.push_back(timer.nsecsElapsed() / 1e6);
        }
        const qsizetype shown = list->count();
        QElapsedTimer timer;
        timer.start();
        box->clear();
        waitForList();
        const double index = timer.nsecsElapsed() / 1e6;
        // The first run warms the caches.
        if (run == 0)
            continue;
        std::sort(keys.begin(), keys.end());
        medians.push_back(keys[keys.size() / 2]);
        worsts.push_back(keys.back());
        indexTimes.push_back(index);
        if (run == 1)
            std::printf("dialog: \"%s\" typed, %lld pages listed at the end; every page: %d\n",
                qPrintable(typed), static_cast<long long>(shown), list->count());
    }
    const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::make_tuple(values.front(), values[values.size() / 2], values.back());
    };
    const auto [medianLow, median, medianHigh] = spread(medians);
    const auto [worstLow, worst, worstHigh] = spread(worsts);
    const auto [indexLow, index, indexHigh] = spread(indexTimes);
    std::printf("dialog keystroke to list, median of a run's %lld keys: %6.2f ms (runs %.2f-%.2f)"
                "  (goal <= 50)\n",
        static_cast<long long>(typed.size()), median, medianLow, medianHigh);
    std::printf("dialog keystroke to list, slowest key of a run:      %6.2f ms (runs %.2f-%.2f)\n",
        worst, worstLow, worstHigh);
    std::printf("dialog emptied box to every page listed:             %6.2f ms (runs %.2f-%.2f)\n",
        index, indexLow, indexHigh);
    dialog.hide();
    delete &dialog;
    if (chdir("/") != 0)
        return false;
    return same;
}

// The bytes of every page file of the folder, by name.
QHash<QString, QByteArray> AllPages(const QString& pages)
{
    QHash<QString, QByteArray> all;
    for (const QString& name : QDir(pages).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(pages + name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
            std::exit(1);
        }
        all.insert(name, file.readAll());
    }
    return all;
}

// What a rename of from to to makes of the pages, by a rule of the
// benchmark's own: a regular expression's whole words over the bytes read
// one for one.
QHash<QString, QByteArray> Renamed(
    const QHash<QString, QByteArray>& pages, const QString& from, const QString& to)
{
    const QRegularExpression word(u"\\b"_s + from + u"\\b"_s);
    QHash<QString, QByteArray> renamed;
    for (auto page = pages.cbegin(); page != pages.cend(); ++page) {
        QString text = QString::fromLatin1(page.value());
        text.replace(word, to);
        renamed.insert(page.key() == from ? to : page.key(), text.toLatin1());
    }
    return renamed;
}

// Renaming a page that one in ten pages links to, as the user renames it,
// beside one backlinks scan of the same wiki and the writes of the linking
// files as a plain program makes them (a new file, one write, fdatasync,
// rename over the page, one after the other): the goal is at most three
// scans and those writes. The rename goes there and back, run by run, and
// every page is checked against what a rule of the benchmark's own makes.
bool BenchRename(TextMaker& maker, int pageCount)
{
    QTemporaryDir folder;
    const std::optional<Wiki> wiki = FillWiki(maker, pageCount, folder.path(), 10);
    if (!wiki)
        return false;
    const QString other = u"GardenLayout"_s;
    WriteFile(wiki->pages + Target, "The plan of the garden.\n");
    Page page;
    page.SetName(Target);
    const PageNames linking = page.Backlinks();
    std::printf("\nRename on %d pages, %.1f MB, warm; %lld of them link to %s\n", pageCount,
        wiki->bytes / 1e6, static_cast<long long>(linking.size()), qPrintable(Target));

    QHash<QString, QByteArray> expected = AllPages(wiki->pages);
    const QByteArray folderBytes = QFile::encodeName(wiki->pages);
    bool same = true;
    std::vector<double> scans;
    std::vector<double> writes;
    std::vector<double> threadedWrites;
    std::vector<double> plans;
    std::vector<double> renames;
    QString from = Target;
    QString to = other;
    for (int run = -1; run < 6; ++run) {
        Page linked;
        linked.SetName(from);
        PageNames found;
        const double scan = Seconds([&] { found = linked.Backlinks(); });
        // The same files written as they are, the plain way.
        std::vector<std::pair<QByteArray, QByteArray>> files;
        for (const QString& name : found)
            files.emplace_back(QFile::encodeName(name), expected.value(name));
        const auto rawWrite = [&](size_t index, const QByteArray& temporary) {
            const auto& [name, bytes] = files[index];
            const QByteArray target = folderBytes + name;
            const int fd
                = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()
                || fdatasync(fd) != 0 || close(fd) != 0
                || rename(temporary.constData(), target.constData()) != 0) {
                std::perror("raw write");
                std::exit(1);
            }
        };
        const double rawWrites = Seconds([&] {
            for (size_t i = 0; i < files.size(); ++i)
                rawWrite(i, folderBytes + ".raw");
        });
        // The same on as many threads as the rename writes on.
        const double threadWrites = Seconds([&] {
            std::atomic<size_t> next = 0;
            std::vector<std::thread> threads;
            for (int thread = 0; thread < 8; ++thread) {
                threads.emplace_back([&, thread] {
                    const QByteArray temporary = folderBytes + ".raw" + QByteArray::number(thread);
                    for (size_t i = next++; i < files.size(); i = next++)
                        rawWrite(i, temporary);
                });
            }
            for (std::thread& thread : threads)
                thread.join();
        });
        double plan = 0;
        const double renaming = Seconds([&] {
            std::optional<PageRename> rename;
            plan = Seconds([&] { rename.emplace(from, to); });
            rename->Carry();
        });
        expected = Renamed(expected, from, to);
        const bool agrees = AllPages(wiki->pages) == expected;
        same = same && agrees;
        if (!agrees)
            std::printf("run %d: the pages are NOT what the rename should make\n", run);
        std::swap(from, to);
        // The first run fills the caches.
        if (run < 0)
            continue;
        scans.push_back(scan);
        writes.push_back(rawWrites);
        threadedWrites.push_back(threadWrites);
        plans.push_back(plan);
        renames.push_back(renaming);
    }
    const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::make_tuple(
            values.front() * 1e3, values[values.size() / 2] * 1e3, values.back() * 1e3);
    };
    const auto [scanLow, scan, scanHigh] = spread(scans);
    const auto [writeLow, write, writeHigh] = spread(writes);
    const auto [threadedLow, threaded, threadedHigh] = spread(threadedWrites);
    const auto [planLow, plan, planHigh] = spread(plans);
    const auto [renameLow, renaming, renameHigh] = spread(renames);
    std::printf(
        "backlinks scan                 %9.2f ms (runs %.2f-%.2f)\n", scan, scanLow, scanHigh);
    std::printf(
        "raw writes of the linking pages %8.2f ms (runs %.2f-%.2f)\n", write, writeLow, writeHigh);
    std::printf("the same on 8 threads          %9.2f ms (runs %.2f-%.2f)\n", threaded, threadedLow,
        threadedHigh);
    std::printf(
        "rename: its plan               %9.2f ms (runs %.2f-%.2f)\n", plan, planLow, planHigh);
    std::printf("rename, all of it              %9.2f ms (runs %.2f-%.2f)  %s\n", renaming,
        renameLow, renameHigh, same ? "every page as it should be" : "PAGES WRONG");
    std::vector<double> ratios;
    for (size_t i = 0; i < renames.size(); ++i)
        ratios.push_back(renames[i] / (3 * scans[i] + writes[i]));
    const auto [ratioLow, ratio, ratioHigh] = spread(ratios);
    std::printf("rename / (3 scans + raw writes) %8.2f (runs %.2f-%.2f)  (goal <= 1.0)\n",
        ratio / 1e3, ratioLow / 1e3, ratioHigh / 1e3);
    ratios.clear();
    for (size_t i = 0; i < renames.size(); ++i)
        ratios.push_back(renames[i] / (3 * scans[i] + threadedWrites[i]));
    const auto [threadedRatioLow, threadedRatio, threadedRatioHigh] = spread(ratios);
    std::printf("rename / (3 scans + the writes on 8 threads) %5.2f (runs %.2f-%.2f)\n",
        threadedRatio / 1e3, threadedRatioLow / 1e3, threadedRatioHigh / 1e3);
    if (chdir("/") != 0)
        return false;
    return same;
}

// Listing the pages a link can be completed to, as Ctrl+Space does, on a wiki
// of pageCount pages, warm; and the wanted and orphan pages of the same wiki.
void BenchCompletionAndLists(TextMaker& maker, int pageCount)
{
    QTemporaryDir folder;
    const std::optional<Wiki> wiki = FillWiki(maker, pageCount, folder.path(), 100, true);
    if (!wiki)
        return;
    std::printf(
        "\nCompletion and lists on %d pages, %.1f MB, warm\n", pageCount, wiki->bytes / 1e6);
    PageNames names;
    const double completion
        = MedianOfFive([&] { names = PageCompletion(wiki->pages).Matching(u"Gard"_s); });
    std::printf("completion of \"Gard\": listing and matching %7.2f ms, %lld names\n",
        completion * 1e3, static_cast<long long>(names.size()));
    // As the user waits for it: Ctrl+Space typed into the main window, until
    // the list is shown and painted.
    QTemporaryDir settings;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    {
        Browser browser;
        browser.show();
        if (!QTest::qWaitForWindowExposed(&browser))
            std::fprintf(stderr, "the main window was not shown\n");
        auto* editor = browser.findChild<RichTextBox*>(u"RichTextBox1"_s);
        editor->SetText(u"Plant "_s);
        editor->SetSelStart(6);
        const auto idle = [] {
            for (int round = 0; round < 2; ++round) {
                QCoreApplication::sendPostedEvents();
                QEventLoop loop;
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
                loop.exec();
            }
        };
        for (const QString& prefix : { u"gard"_s, u"old"_s, QString() }) {
            QTest::keyClicks(editor, prefix);
            idle();
            std::vector<double> times;
            qsizetype shown = 0;
            for (int run = 0; run < 11; ++run) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
                idle();
                const double time = timer.nsecsElapsed() / 1e6;
                Completion* completion = nullptr;
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (auto* found = qobject_cast<Completion*>(window))
                        completion = found;
                }
                shown = completion ? completion->Shown().size() : 0;
                QTest::keyClick(editor, Qt::Key_Escape);
                idle();
                // The first run makes the list's window.
                if (run > 0)
                    times.push_back(time);
            }
            std::sort(times.begin(), times.end());
            std::printf("Ctrl+Space after \"%s\" to the list painted: %6.2f ms (runs %.2f-%.2f), "
                        "%lld names  (goal <= 20)\n",
                qPrintable(prefix), times[times.size() / 2], times.front(), times.back(),
                static_cast<long long>(shown));
            for (qsizetype i = 0; i < prefix.size(); ++i)
                QTest::keyClick(editor, Qt::Key_Backspace);
        }
        // Ctrl+Shift+O until the dialog is painted, every page read.
        std::vector<double> times;
        for (int run = 0; run < 6; ++run) {
            QElapsedTimer timer;
            timer.start();
            double shown = 0;
            QTimer::singleShot(0, &browser, [&] {
                idle();
                shown = timer.nsecsElapsed() / 1e6;
                if (QWidget* dialog = QApplication::activeModalWidget())
                    dialog->close();
            });
            QTest::keyClick(editor, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
            if (run > 0)
                times.push_back(shown);
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "Ctrl+Shift+O to the wanted and orphan pages painted: %6.2f ms (runs %.2f-%.2f)\n",
            times[times.size() / 2], times.front(), times.back());
        browser.FinishSaves();
    }
    PageLinks links;
    const double lists = MedianOfFive([&] { links = FindPageLinks(wiki->pages); });
    std::printf("wanted and orphan pages:               %7.2f ms, %zu wanted, %lld orphans\n",
        lists * 1e3, links.wanted.size(), static_cast<long long>(links.orphans.size()));
    if (chdir("/") != 0)
        return;
}

} // namespace

int main(int argc, char** argv)
{
    // The search dialog is measured as the user sees it; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QFile load(u"/proc/loadavg"_s);
    if (load.open(QIODevice::ReadOnly))
        std::printf("Load average at start: %s", load.readLine().constData());

    TextMaker maker;
    bool same = true;
    // "page_bench search" measures the search alone.
    const bool searchOnly = argc > 1 && qstrcmp(argv[1], "search") == 0;
    if (searchOnly) {
        same = BenchSearch(maker, 10'000);
        SetProgramFolderForTesting(QString());
        return same ? 0 : 1;
    }
    // "page_bench rename" measures the rename, the completion and the lists.
    if (argc > 1 && qstrcmp(argv[1], "rename") == 0) {
        same = BenchRename(maker, 10'000);
        BenchCompletionAndLists(maker, 10'000);
        SetProgramFolderForTesting(QString());
        return same ? 0 : 1;
    }
    // "page_bench settext" measures the saves alone.
    if (argc > 1 && qstrcmp(argv[1], "settext") == 0) {
        BenchSetText(maker);
        SetProgramFolderForTesting(QString());
        return 0;
    }
    for (const int pageCount : { 10'000, 100'000 })
        same = BenchBacklinks(maker, pageCount) && same;
    same = BenchSearch(maker, 10'000) && same;
    same = BenchRename(maker, 10'000) && same;
    BenchCompletionAndLists(maker, 10'000);
    BenchWikiWords(maker);
    BenchSetText(maker);
    SetProgramFolderForTesting(QString());
    return same ? 0 : 1;
}
