// Prints how fast the page store is beside the floors it cannot beat: the
// backlinks scan against grep over the same pages folder, the wiki-word scan
// in MB/s, and a save against the same bytes written raw with fdatasync and
// rename. Every figure is the median of five runs, each after a warm-up.

#include "page.h"

#include "platform/code_page.h"
#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

constexpr int PageCount = 10'000;
constexpr int PageBytes = 4'000;
const QString Target = u"TargetPage"_s;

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

// Ordinary prose: about one word in twenty a wiki word, an accented word now
// and then, and line breaks. Words that only look like the target (plural,
// joined, with a digit) test that both scans count whole words only.
class TextMaker {
public:
    QString Make(qsizetype size, bool namesTarget)
    {
        static const QStringList words = { u"the"_s, u"of"_s, u"and"_s, u"a"_s, u"to"_s, u"in"_s,
            u"is"_s, u"page"_s, u"notes"_s, u"meeting"_s, u"about"_s, u"with"_s, u"project"_s,
            u"idea"_s, u"later"_s, u"The"_s, u"We"_s, u"café"_s, u"résumé"_s, u"it's"_s, u"(see"_s,
            u"below)"_s, u"2024"_s, u"x_y"_s, u"TargetPages"_s, u"MyTargetPage"_s,
            u"TargetPage2"_s };
        QString text;
        qsizetype targetAt = namesTarget ? qsizetype(m_random.bounded(int(size))) : -1;
        while (text.size() < size) {
            if (targetAt >= 0 && text.size() >= targetAt) {
                text += Target;
                targetAt = -1;
            } else if (m_random.bounded(20) == 0) {
                text += WikiWord();
            } else {
                text += words[m_random.bounded(int(words.size()))];
            }
            text += m_random.bounded(12) == 0 ? u"\r\n"_s : u" "_s;
        }
        return text;
    }

private:
    QString WikiWord()
    {
        static const QStringList parts
            = { u"Front"_s, u"Page"_s, u"Home"_s, u"Todo"_s, u"List"_s, u"Work"_s, u"Log"_s };
        QString word;
        const int count = 2 + int(m_random.bounded(2));
        for (int i = 0; i < count; ++i)
            word += parts[m_random.bounded(int(parts.size()))];
        return word;
    }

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

// The names grep lists, run in the program folder as a user would.
QSet<QString> Grep(const QString& word)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray pattern = word.toLatin1();
    char* arguments[] = { const_cast<char*>("grep"), const_cast<char*>("-rlwF"),
        const_cast<char*>(pattern.constData()), const_cast<char*>("pages/"), nullptr };
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char*>("LC_ALL=C"));
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "grep", &actions, nullptr, arguments, environment.data()) != 0)
        std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    QByteArray output;
    char buffer[65536];
    for (ssize_t count; (count = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, count);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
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

bool BenchBacklinks(TextMaker& maker)
{
    QTemporaryDir folder;
    SetProgramFolderForTesting(folder.path());
    const QString pages = folder.path() + u"/pages/"_s;
    QDir().mkpath(pages);
    qint64 bytes = 0;
    QRandomGenerator random(7);
    for (int i = 0; i < PageCount; ++i) {
        const QByteArray content = EncodeCodePage(maker.Make(PageBytes, random.bounded(100) == 0));
        bytes += content.size();
        WriteFile(pages + u"Page%1"_s.arg(i, 5, 10, QLatin1Char('0')), content);
    }
    if (chdir(QFile::encodeName(folder.path()).constData()) != 0)
        return false;

    Page page;
    page.SetName(Target);
    PageNames found;
    const double scan = MedianOfFive([&] { found = page.Backlinks(); });
    QSet<QString> grepped;
    const double grep = MedianOfFive([&] { grepped = Grep(Target); });
    const QSet<QString> ours(found.begin(), found.end());
    const bool same = ours == grepped && ours.size() == found.size();

    std::printf("Wiki of %d pages, %.1f MB; %lld of them name %s\n", PageCount, bytes / 1e6,
        static_cast<long long>(grepped.size()), qPrintable(Target));
    const QString grepCommand = u"LC_ALL=C grep -rlwF %1 pages/"_s.arg(Target);
    std::printf("%-40s %8.2f ms\n", "Backlinks:", scan * 1e3);
    std::printf("%-40s %8.2f ms\n", qPrintable(grepCommand + u":"_s), grep * 1e3);
    std::printf("%-40s %8.2f (goal <= 1.0)\n", "Backlinks / grep:", scan / grep);
    std::printf("%-40s %s (%lld and %lld)\n", "Same pages listed:", same ? "yes" : "NO",
        static_cast<long long>(found.size()), static_cast<long long>(grepped.size()));
    if (chdir("/") != 0)
        return false;
    return same;
}

void BenchWikiWords(TextMaker& maker)
{
    QTemporaryDir folder;
    SetProgramFolderForTesting(folder.path());
    constexpr qsizetype size = 1 << 20;
    Page page;
    page.SetName(u"LongPage"_s);
    page.SetText(maker.Make(size, true).left(size));
    size_t matches = 0;
    const double time = MedianOfFive([&] { matches = page.WikiWords().size(); });
    std::printf("%-40s %8.1f MB/s (%.2f ms, %zu matches)\n",
        "WikiWords on 1 MiB of text:", size / 1e6 / time, time * 1e3, matches);
}

void BenchSetText(TextMaker& maker)
{
    QTemporaryDir folder;
    SetProgramFolderForTesting(folder.path());
    const QByteArray pages = QFile::encodeName(folder.path() + u"/pages/"_s);
    for (const qsizetype size : { 10 * 1024, 100 * 1024, 1024 * 1024 }) {
        // Two texts of one size in turn, so that every save changes the page.
        const QString texts[2]
            = { maker.Make(size, false).left(size), maker.Make(size, false).left(size) };
        const QByteArray bytes[2] = { EncodeCodePage(texts[0]), EncodeCodePage(texts[1]) };
        const int saves = size < 1024 * 1024 ? 20 : 10;
        Page page;
        page.SetName(u"SavedPage"_s);
        page.SetText(texts[1]);
        RawSave(pages, bytes[1]);
        // The two take turns save by save, so that the disk's changes of
        // speed, which are large, touch both alike.
        std::vector<double> ours;
        std::vector<double> floor;
        for (int run = 0; run < 5; ++run) {
            double oursTotal = 0;
            double floorTotal = 0;
            for (int i = 0; i < saves; ++i) {
                oursTotal += Seconds([&] { page.SetText(texts[i % 2]); });
                floorTotal += Seconds([&] { RawSave(pages, bytes[i % 2]); });
            }
            ours.push_back(oursTotal / saves);
            floor.push_back(floorTotal / saves);
        }
        const double setText = Median(ours);
        const double raw = Median(floor);
        std::printf("SetText %4lld KB: %7.3f ms; write+fdatasync+rename: %7.3f ms; ratio %.2f "
                    "(goal <= 1.5)\n",
            static_cast<long long>(size / 1024), setText * 1e3, raw * 1e3, setText / raw);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QFile load(u"/proc/loadavg"_s);
    if (load.open(QIODevice::ReadOnly))
        std::printf("Load average at start: %s", load.readLine().constData());

    TextMaker maker;
    const bool same = BenchBacklinks(maker);
    BenchWikiWords(maker);
    BenchSetText(maker);
    SetProgramFolderForTesting(QString());
    return same ? 0 : 1;
}
