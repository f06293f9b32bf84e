// What typing costs in the real main window, on the platform set in
// QT_QPA_PLATFORM (offscreen when unset), in a temporary program folder with
// temporary settings.
//
// Keystrokes: one typed character (a real key event) in the middle of a page
// of 10 KB, 100 KB, 1 MB and 5 MB of prose, timed until the event loop is
// idle again, so that the editor's batched formatting, layout and painting
// count too. Beside it, in the same run and on the same bytes: Page::SetText
// (the program's whole save) on a copy of the page, and a raw save (write,
// fdatasync, rename) of those bytes. The rest of the keystroke is the
// keystroke less SetText. Heap allocations are counted over each keystroke.
// Pages with LF line breaks, then the same text with CR LF.
//
// Burst: 160 keys at 80 keys a second on the 5 MB page, then at 150, each key
// delivered when it is due or, while the program is busy, as soon as it can
// take it, as keys queue up from a keyboard; then the time from the last key
// until the page file holds the text and the program is idle.
//
// Following a link: RichText::SelectedWord, and Ctrl+Enter through the
// window, with the caret in the middle of a long run of word characters (a
// pasted hash) and in an ordinary word of a 100 KB page. The long words run
// in a child process under a time limit, so that a crash or a hang is
// reported as such and the benchmark still finishes.
//
// Lines: the same keystroke on pages of one line, of 20 KB, 100 KB and 1 MB.
//
// Paragraph: what the rows on the screen cost in a page of one paragraph of
// 1 MB (no line break), beside a 10 KB page of short lines, in interleaved
// rounds: a typed key until the window is idle, a click that moves the caret
// until idle, and a blink of the caret: all that the window's thread handles
// from one blink of the caret to the next, with nothing else to do.
//
// Slow disk: the same window on a disk whose every fsync and fdatasync takes
// 50 ms, as a USB stick or a network share makes them (the link routes the
// program's syncs through a wrapper that waits), beside the same with the
// syncs as fast as this disk makes them: a single key until painted and idle,
// and 48 keys typed at 25 keys/s, until the page file holds the last text.
//
// Memory: 200 keys into a 5 MB page, and what the process holds then beyond
// the same window on an empty page; then the same once the editor has been
// made narrower, which lays out every line again.
//
// Paste and drop: one line of prose (no line break) of 100 KB, 1 MB and, with
// huge, 10 MB, pasted with Ctrl+V and dropped from another program into the
// middle of a 10 KB page: the time until the window is idle with the text
// shown, and until the page file holds it.
//
// Usage: keystroke_bench [keystrokes] [lines] [paragraph] [paste] [burst]
// [slow] [memory] [word] [huge]; no argument runs all but huge, which adds keystrokes on a
// 50 MB page and on a page of one 5 MB line, and the 10 MB paste.

#include "allocation_count.h"
#include "bench_support.h"

#include "editor/rich_text.h"
#include "editor/rich_text_box.h"
#include "platform/code_page.h"
#include "platform/program_folder.h"
#include "store/page.h"
#include "windows/browser.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString PageName = QStringLiteral("FrontPage");

// Time spent in Page::SetText, and its calls, since the last reset: the link
// routes the program's calls through the wrapper below.
double SaveMs = 0;
int Saves = 0;

} // namespace

#ifdef QUILLORY_BENCH_WRAP_SET_TEXT
// The linker sends every call of Page::SetText(const QString&, const
// std::optional<TextSince>&) here and __real_ to the program's own. Weak, so
// that the benchmark still links (and then says that it saw no save) should
// that operation change its signature.
extern "C" void __real__ZN4Page7SetTextERK7QStringRKSt8optionalI9TextSinceE(
    Page* page, const QString& text, const std::optional<TextSince>& since) __attribute__((weak));

extern "C" void __wrap__ZN4Page7SetTextERK7QStringRKSt8optionalI9TextSinceE(
    Page* page, const QString& text, const std::optional<TextSince>& since)
{
    QElapsedTimer timer;
    timer.start();
    __real__ZN4Page7SetTextERK7QStringRKSt8optionalI9TextSinceE(page, text, since);
    SaveMs += Milliseconds(timer);
    ++Saves;
}
#endif

namespace {

// How long every fsync and fdatasync of the program takes at least, in ms; 0
// leaves them as the disk makes them.
std::atomic<int> SyncDelayMs { 0 };

// Makes a sync that took less than the delay last that long.
[[maybe_unused]] void WaitOutSync(const QElapsedTimer& timer)
{
    const int delay = SyncDelayMs.load(std::memory_order_relaxed);
    const qint64 left = qint64(delay) * 1'000'000 - timer.nsecsElapsed();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

} // namespace

#ifdef QUILLORY_BENCH_WRAP_SYNC
// The linker sends the program's fsync and fdatasync calls here, so that the
// benchmark can give the file layer a slow disk without a second program.
extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);

namespace {

// The real sync, made to last at least the delay.
int SlowedSync(int (*sync)(int), int fd)
{
    QElapsedTimer timer;
    timer.start();
    const int result = sync(fd);
    WaitOutSync(timer);
    return result;
}

} // namespace

extern "C" int __wrap_fsync(int fd)
{
    return SlowedSync(__real_fsync, fd);
}

extern "C" int __wrap_fdatasync(int fd)
{
    return SlowedSync(__real_fdatasync, fd);
}
#endif

namespace {

struct Size {
    const char* label;
    qsizetype bytes;
    int runs;
};

const Size Sizes[] = { { "10 KB", 10 * 1024, 21 }, { "100 KB", 100 * 1024, 21 },
    { "1 MB", 1024 * 1024, 9 }, { "5 MB", 5 * 1024 * 1024, 5 } };

// A page of one paragraph, as a text pasted without its line breaks: the
// whole page is one line, which the widget lays out whole on every key.
const Size LineSizes[]
    = { { "20 KB", 20 * 1024, 9 }, { "100 KB", 100 * 1024, 9 }, { "1 MB", 1024 * 1024, 3 } };

RichTextBox* EditorOf(Browser& browser)
{
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    if (!editor)
        throw std::runtime_error("the main window has no editor control");
    return editor;
}

// Shows the window and lets it settle: the page is loaded whole, laid out,
// painted.
void ShowAndSettle(Browser& browser)
{
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser))
        std::fprintf(stderr, "the main window was not exposed\n");
    if (!QTest::qWaitFor([&] { return !browser.IsOpeningPage(); }, 120000))
        std::fprintf(stderr, "the page did not open whole\n");
    WaitUntilIdle();
}

// Shows the window with the caret in the middle of its page, settled: where
// a user who has just clicked into the page starts typing.
RichTextBox* ShowWithCaretInMiddle(Browser& browser)
{
    ShowAndSettle(browser);
    RichTextBox* editor = EditorOf(browser);
    editor->SetSelStart(qint32(editor->GetText().size() / 2));
    WaitUntilIdle();
    return editor;
}

struct KeystrokeFigures {
    double keystroke = 0;
    // Page::SetText inside the keystroke, and apart from it on a copy.
    double saveInKey = 0;
    bool saveSeen = false;
    double save = 0;
    // The keystroke less its own SetText, run by run.
    double rest = 0;
    double raw = 0;
    double allocations = 0;
    double news = 0;
    bool allocationsCounted = false;
    bool everyKeySaved = true;
    bool keptCrLf = false;
};

KeystrokeFigures MeasureKeystrokes(const QByteArray& text, int runs)
{
    BenchFolder folder;
    folder.WritePage(PageName, text);

    // The program's save is timed on a copy in a program folder of its own,
    // so that the window's page never sees a write it did not make.
    const QString copyFolder = folder.ScratchFolder() + QStringLiteral("/Copy");
    QDir().mkpath(copyFolder + QStringLiteral("/pages"));
    const QString rawPath = folder.ScratchFolder() + QStringLiteral("/raw-page");
    Page copy;
    SetProgramFolderForTesting(copyFolder);
    copy.SetName(PageName);
    SetProgramFolderForTesting(folder.ProgramFolder());

    Browser browser;
    RichTextBox* editor = ShowWithCaretInMiddle(browser);

    KeystrokeFigures figures;
    std::vector<double> keystrokes, savesInKey, rests, saves, raws, allocations, news;
    QByteArray saved = ReadFile(folder.PagePath(PageName));
    // The first key is a warm-up; it is not counted.
    for (int run = -1; run < runs; ++run) {
        SaveMs = 0;
        Saves = 0;
        const AllocationCount before = Allocations();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(editor, Qt::Key_X);
        WaitUntilIdle();
        const double keystroke = Milliseconds(timer);
        const AllocationCount after = Allocations();
        const double saveInKey = SaveMs;
        const bool saveSeen = Saves > 0;

        // The save is the writer's, after the key: the file is read once it
        // has had time to hold the key, and holds it or not.
        const QByteArray expected = EncodeCodePage(editor->GetText());
        QByteArray bytes = ReadFile(folder.PagePath(PageName));
        for (QElapsedTimer waited;
             bytes != expected && (!waited.isValid() || waited.elapsed() < 5000);
             bytes = ReadFile(folder.PagePath(PageName))) {
            if (!waited.isValid())
                waited.start();
            QTest::qWait(1);
        }
        figures.everyKeySaved = figures.everyKeySaved && bytes != saved && bytes == expected;
        saved = bytes;
        const QString savedText = DecodeCodePage(bytes);
        SetProgramFolderForTesting(copyFolder);
        timer.start();
        copy.SetText(savedText);
        const double save = Milliseconds(timer);
        SetProgramFolderForTesting(folder.ProgramFolder());
        const double raw = RawSaveMs(bytes, rawPath);
        if (run < 0)
            continue;
        keystrokes.push_back(keystroke);
        savesInKey.push_back(saveInKey);
        rests.push_back(keystroke - (saveSeen ? saveInKey : save));
        figures.saveSeen = saveSeen;
        saves.push_back(save);
        raws.push_back(raw);
        allocations.push_back(double(after.blocks - before.blocks));
        news.push_back(double(after.news - before.news));
        figures.allocationsCounted = after.blocksCounted;
    }
    figures.keystroke = Median(keystrokes);
    figures.save = Median(saves);
    figures.saveInKey = Median(savesInKey);
    figures.rest = Median(rests);
    figures.raw = Median(raws);
    figures.allocations = Median(allocations);
    figures.news = Median(news);
    figures.keptCrLf = saved.contains("\r\n");
    browser.close();
    return figures;
}

void PrintKeystrokeHeader()
{
    std::printf("%14s %4s | %12s %11s %7s | %13s %13s | %9s | %10s %8s\n", "page", "runs",
        "keystroke ms", "raw save ms", "ratio", "SetText in key", "SetText apart", "rest ms",
        "allocs/key", "new/key");
    std::fflush(stdout);
}

void PrintKeystrokeRow(const char* label, int runs, const KeystrokeFigures& figures)
{
    char allocations[32] = "n/a";
    if (figures.allocationsCounted)
        std::snprintf(allocations, sizeof allocations, "%.0f", figures.allocations);
    char inKey[32] = "not seen";
    if (figures.saveSeen)
        std::snprintf(inKey, sizeof inKey, "%.2f", figures.saveInKey);
    std::printf("%14s %4d | %12.2f %11.2f %6.2fx | %14s %13.2f | %9.2f | %10s %8.0f\n", label, runs,
        figures.keystroke, figures.raw, figures.keystroke / figures.raw, inKey, figures.save,
        figures.rest, allocations, figures.news);
    std::fflush(stdout);
}

void PrintKeystrokeLegend()
{
    std::printf("Keystroke: one typed 'x' in the middle of the page, from the key event until "
                "the event loop is idle; median of the runs shown, after one warm-up key.\n"
                "Raw save: write + fdatasync + rename of the bytes that key saved. SetText: "
                "Page::SetText inside the keystroke (\"in key\"), and apart, of the same bytes "
                "on a copy of the page.\n"
                "Rest: keystroke - its own SetText, run by run (keystroke - SetText apart when "
                "the one inside is not seen). Allocations: heap blocks per keystroke in the "
                "whole process (malloc family, operator new included), and of them operator "
                "new.\n"
                "Goals: keystroke <= 2x raw save at 1 MB and 5 MB; rest grows <= 3x from "
                "100 KB to 5 MB.\n");
}

void RunKeystrokes()
{
    PrintKeystrokeLegend();
    const std::pair<const char*, QByteArray> breaks[] = { { "LF", "\n" }, { "CR LF", "\r\n" } };
    for (const auto& [breakName, lineBreak] : breaks) {
        std::printf("\n%s lines\n", breakName);
        PrintKeystrokeHeader();
        double rest100KB = 0;
        double rest5MB = 0;
        bool everyKeySaved = true;
        bool keptCrLf = true;
        bool saveSeen = true;
        for (const Size& size : Sizes) {
            const KeystrokeFigures figures
                = MeasureKeystrokes(UserText(size.bytes, lineBreak), size.runs);
            if (size.bytes == 100 * 1024)
                rest100KB = figures.rest;
            if (size.bytes == 5 * 1024 * 1024)
                rest5MB = figures.rest;
            everyKeySaved = everyKeySaved && figures.everyKeySaved;
            keptCrLf = keptCrLf && figures.keptCrLf;
            saveSeen = saveSeen && figures.saveSeen;
            PrintKeystrokeRow(size.label, size.runs, figures);
        }
        std::printf("rest of the keystroke, 100 KB -> 5 MB: %.2f -> %.2f ms, growth %.1fx\n",
            rest100KB, rest5MB, rest5MB / rest100KB);
        std::printf("every key changed the page file: %s\n", everyKeySaved ? "yes" : "NO");
        if (!saveSeen)
            std::printf("Page::SetText was not seen inside every keystroke: rest uses the "
                        "SetText apart\n");
        if (lineBreak == "\r\n")
            std::printf("page files still hold CR LF after the keys: %s\n",
                keptCrLf ? "yes" : "no (the saves rewrote the line breaks)");
    }
}

void RunLongLines()
{
    std::printf("\nPages of one line (the prose with every line break a space), same columns "
                "as above:\n");
    PrintKeystrokeHeader();
    for (const Size& size : LineSizes) {
        PrintKeystrokeRow(
            size.label, size.runs, MeasureKeystrokes(UserText(size.bytes, " "), size.runs));
    }
}

// Pages that today take seconds a key: 50 MB of lines, and the 5 MB page
// with every line break a space, one line. Only when asked for.
void RunHugeKeystrokes()
{
    std::printf("\nHuge pages (LF), same columns as above:\n");
    PrintKeystrokeHeader();
    constexpr int runs = 3;
    PrintKeystrokeRow("50 MB", runs, MeasureKeystrokes(UserText(50 * 1024 * 1024), runs));
    PrintKeystrokeRow(
        "5 MB, one line", runs, MeasureKeystrokes(UserText(5 * 1024 * 1024, " "), runs));
}

// The time the window's thread spends handling events, counted over the
// outermost events only, split at the blinks of the caret: the timer events
// of the editor's text control, which toggle the caret and ask for its
// place to be painted.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    void StartCounting()
    {
        m_counting = true;
        m_blinkTimes.clear();
        m_sinceBlinkNs = -1;
    }
    std::size_t BlinksCounted() const { return m_blinkTimes.size(); }
    // The busy time from each blink until the next, in ms.
    std::vector<double> StopCounting()
    {
        m_counting = false;
        return m_blinkTimes;
    }

    bool notify(QObject* receiver, QEvent* e) override
    {
        if (!m_counting || m_depth > 0)
            return QApplication::notify(receiver, e);
        if (e->type() == QEvent::Timer && receiver->inherits("QWidgetTextControl")) {
            if (m_sinceBlinkNs >= 0)
                m_blinkTimes.push_back(double(m_sinceBlinkNs) / 1e6);
            m_sinceBlinkNs = 0;
        }
        QElapsedTimer timer;
        timer.start();
        ++m_depth;
        const auto leave = qScopeGuard([this] { --m_depth; });
        const bool handled = QApplication::notify(receiver, e);
        if (m_sinceBlinkNs >= 0)
            m_sinceBlinkNs += timer.nsecsElapsed();
        return handled;
    }

private:
    bool m_counting = false;
    int m_depth = 0;
    qint64 m_sinceBlinkNs = -1;
    std::vector<double> m_blinkTimes;
};

struct ViewCosts {
    std::vector<double> keys;
    std::vector<double> clicks;
    std::vector<double> blinks;
};

// Runs act, then the event loop until idle; gives the time in ms.
double TimedUntilIdle(const std::function<void()>& act)
{
    QElapsedTimer timer;
    timer.start();
    act();
    WaitUntilIdle();
    return Milliseconds(timer);
}

// A point of the editor's view near from, along its row, where a click puts
// the caret outside any link: a click in a link follows it.
QPoint PlainPlaceNear(RichTextBox* editor, QPoint from)
{
    for (QPoint at = from; at.x() < editor->viewport()->width(); at.rx() += 4) {
        QTextCursor cursor = editor->cursorForPosition(at);
        const bool before = cursor.charFormat().fontUnderline();
        cursor.movePosition(QTextCursor::NextCharacter);
        if (!before && !cursor.charFormat().fontUnderline())
            return at;
    }
    return from;
}

// One round on a page: keys typed in the middle of it, clicks that move the
// caret between two places in the view, then the caret left to blink.
void MeasureViewRound(const QByteArray& text, int runs, int blinks, ViewCosts& costs)
{
    BenchFolder folder;
    folder.WritePage(PageName, text);
    Browser browser;
    browser.show();
    RichTextBox* editor = EditorOf(browser);
    // The page is read on the writer's thread and comes into the editor a
    // part at a time: the round starts once it is all there.
    if (!QTest::qWaitFor(
            [&] { return editor->GetText().size() == text.size() && !editor->isReadOnly(); },
            120000))
        std::fprintf(stderr, "the page did not open whole\n");
    WaitUntilIdle();
    editor->SetSelStart(qint32(text.size() / 2));
    browser.activateWindow();
    editor->setFocus();
    editor->ensureCursorVisible();
    WaitUntilIdle();
    // The first of each is a warm-up.
    for (int run = -1; run < runs; ++run) {
        const double ms = TimedUntilIdle([editor] { QTest::keyClick(editor, Qt::Key_X); });
        if (run >= 0)
            costs.keys.push_back(ms);
    }
    QWidget* viewport = editor->viewport();
    const QPoint places[]
        = { PlainPlaceNear(editor, QPoint(viewport->width() / 4, viewport->height() / 3)),
              PlainPlaceNear(editor, QPoint(viewport->width() / 2, 2 * viewport->height() / 3)) };
    for (int run = -1; run < runs; ++run) {
        const QPoint at = places[(run + 2) % 2];
        const double ms = TimedUntilIdle(
            [viewport, at] { QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at); });
        if (run >= 0)
            costs.clicks.push_back(ms);
    }
    // A blink every 100 ms keeps the round short; a blink costs the same at
    // any pace.
    auto* application = static_cast<TimedApplication*>(QCoreApplication::instance());
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(200);
    editor->setFocus();
    WaitUntilIdle();
    application->StartCounting();
    for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < (blinks + 5) * 200;) {
        if (!waited.isValid())
            waited.start();
        QTest::qWait(20);
        if (application->BlinksCounted() >= std::size_t(blinks))
            break;
    }
    const std::vector<double> measured = application->StopCounting();
    costs.blinks.insert(costs.blinks.end(), measured.begin(), measured.end());
    QApplication::setCursorFlashTime(flashTime);
    browser.close();
}

// The median of values and the spread of the rounds' medians around it.
QString MedianAndSpread(const std::vector<double>& values, int rounds)
{
    if (values.empty())
        return QStringLiteral("none");
    const std::size_t each = values.size() / std::size_t(rounds);
    std::vector<double> medians;
    for (int round = 0; round < rounds && each > 0; ++round) {
        const auto from = values.begin() + std::ptrdiff_t(round * each);
        medians.push_back(Median(std::vector<double>(from, from + std::ptrdiff_t(each))));
    }
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    return QStringLiteral("%1 (rounds %2-%3)")
        .arg(Median(values), 0, 'f', 2)
        .arg(medians.empty() ? 0 : *low, 0, 'f', 2)
        .arg(medians.empty() ? 0 : *high, 0, 'f', 2);
}

void RunParagraph()
{
    constexpr int rounds = 3;
    constexpr int runs = 7;
    constexpr int blinks = 10;
    std::printf("\nA 1 MB paragraph (one line) and 1 MB of lines beside a 10 KB page of short "
                "lines, %d interleaved rounds of %d keys, %d clicks and %d blinks each, ms: "
                "median of all (the rounds' lowest and highest medians); ratios to the 10 KB "
                "page (goal: the paragraph within 1.5x):\n",
        rounds, runs, runs, blinks);
    const QByteArray shortLines = UserText(10 * 1024);
    const QByteArray paragraph = UserText(1024 * 1024, " ");
    const QByteArray longLines = UserText(1024 * 1024);
    ViewCosts lineCosts;
    ViewCosts paragraphCosts;
    ViewCosts longLineCosts;
    for (int round = 0; round < rounds; ++round) {
        MeasureViewRound(shortLines, runs, blinks, lineCosts);
        MeasureViewRound(paragraph, runs, blinks, paragraphCosts);
        MeasureViewRound(longLines, runs, blinks, longLineCosts);
    }
    std::printf("%-6s | %-26s | %-26s %7s | %-26s %7s\n", "", "10 KB of lines", "1 MB paragraph",
        "ratio", "1 MB of lines", "ratio");
    const auto row = [&](const char* what, std::vector<double> ViewCosts::*figure) {
        const double floor = std::max(Median(lineCosts.*figure), 1e-6);
        std::printf("%-6s | %-26s | %-26s %6.2fx | %-26s %6.2fx\n", what,
            qPrintable(MedianAndSpread(lineCosts.*figure, rounds)),
            qPrintable(MedianAndSpread(paragraphCosts.*figure, rounds)),
            Median(paragraphCosts.*figure) / floor,
            qPrintable(MedianAndSpread(longLineCosts.*figure, rounds)),
            Median(longLineCosts.*figure) / floor);
    };
    row("key", &ViewCosts::keys);
    row("click", &ViewCosts::clicks);
    row("blink", &ViewCosts::blinks);
    std::fflush(stdout);
}

// The page file's bytes, read again only when its identity, size or time
// has changed since the last look.
class PageFile {
public:
    explicit PageFile(QString path)
        : m_path(std::move(path))
    {
    }

    // Whether the file holds exactly bytes now.
    bool Holds(const QByteArray& bytes)
    {
        const QFileInfo info(m_path);
        const QString stamp = QStringLiteral("%1 %2 %3")
                                  .arg(info.size())
                                  .arg(info.lastModified().toMSecsSinceEpoch())
                                  .arg(info.metadataChangeTime().toMSecsSinceEpoch());
        if (stamp != m_stamp || m_bytes.size() != info.size()) {
            m_stamp = stamp;
            try {
                m_bytes = ReadFile(m_path);
            } catch (const std::runtime_error&) {
                m_bytes.clear();
            }
        }
        return m_bytes == bytes;
    }

private:
    QString m_path;
    QString m_stamp;
    QByteArray m_bytes;
};

// Lets the event loop run until the page file holds the editor's text, or
// for limitMs at most; returns the time that took in ms, or -1 when it never
// did.
double WaitUntilFileHolds(RichTextBox* editor, PageFile& file, double limitMs = 30000)
{
    const QByteArray expected = EncodeCodePage(editor->GetText());
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (file.Holds(expected))
            return Milliseconds(timer);
        if (Milliseconds(timer) > limitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

struct TypingFigures {
    // From the start of the typing, in ms.
    double lastDue = 0;
    double idle = 0;
    double fileWhole = -1;
    // The longest time a key waited, after it fell due, until it was taken.
    double worstWait = 0;
    bool allTyped = false;
    // The resident size when the typing began, and the most it reached
    // until the file was whole (KiB; a peak of 0 when it cannot be read).
    qint64 residentAtStart = 0;
    qint64 peakResident = 0;
};

// Types keys 'x' at rate keys a second into the middle of page, each key
// delivered when it is due or, while the program is busy, as soon as it can
// take it, as keys queue up from a keyboard; then waits until the program is
// idle and the page file holds the editor's text.
TypingFigures Type(const QByteArray& page, int keys, double rate)
{
    BenchFolder folder;
    folder.WritePage(PageName, page);
    Browser browser;
    RichTextBox* editor = ShowWithCaretInMiddle(browser);
    PageFile file(folder.PagePath(PageName));

    const double intervalMs = 1000.0 / rate;
    TypingFigures figures;
    const bool peakReset = ResetPeakResident();
    figures.residentAtStart = ResidentKiB();
    int sent = 0;
    QElapsedTimer clock;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QEventLoop typing;
    QObject::connect(&ticks, &QTimer::timeout, &typing, [&] {
        // Keys that fell due while the program was busy have queued up; each
        // goes in now, in order, as the window would receive them.
        while (sent < keys && Milliseconds(clock) >= sent * intervalMs) {
            figures.worstWait
                = std::max(figures.worstWait, Milliseconds(clock) - sent * intervalMs);
            QTest::keyClick(editor, Qt::Key_X);
            ++sent;
        }
        if (sent == keys) {
            ticks.stop();
            typing.quit();
        }
    });
    clock.start();
    ticks.start();
    typing.exec();
    figures.lastDue = (keys - 1) * intervalMs;
    // The file is looked at while the program finishes its work, so that
    // the time it became whole is seen as it comes.
    if (WaitUntilFileHolds(editor, file) >= 0)
        figures.fileWhole = Milliseconds(clock);
    if (peakReset)
        figures.peakResident = PeakResidentKiB();
    WaitUntilIdle();
    figures.idle = Milliseconds(clock);
    figures.allTyped = editor->GetText().count(u'x') >= keys;
    browser.close();
    return figures;
}

struct PasteFigures {
    double shown = 0;
    double saved = -1;
    bool whole = false;
};

// Puts one line of prose of size bytes into the middle of a 10 KB page, by
// Ctrl+V or by a drop from another program, and times it until shown and
// until saved.
PasteFigures MeasurePaste(qsizetype size, bool drop)
{
    BenchFolder folder;
    folder.WritePage(PageName, UserText(10 * 1024));
    Browser browser;
    RichTextBox* editor = ShowWithCaretInMiddle(browser);
    PageFile file(folder.PagePath(PageName));
    const QString line = QString::fromLatin1(UserText(size, " "));
    const QString before = editor->GetText();
    const qint32 at = editor->GetSelStart();
    auto data = std::make_unique<QMimeData>();
    data->setText(line);
    if (!drop)
        QApplication::clipboard()->setMimeData(data.release());
    WaitUntilIdle();

    QElapsedTimer timer;
    timer.start();
    if (drop) {
        const QPoint point = editor->cursorRect().center();
        QWidget* viewport = editor->viewport();
        QDragEnterEvent enter(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent dropped(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
    } else {
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    }
    WaitUntilIdle();
    PasteFigures figures;
    figures.shown = Milliseconds(timer);
    const double waited = WaitUntilFileHolds(editor, file);
    if (waited >= 0)
        figures.saved = figures.shown + waited;
    figures.whole = editor->GetText() == QString(before).insert(at, line);
    browser.close();
    return figures;
}

void RunPaste(bool huge)
{
    std::printf("\nOne line pasted (Ctrl+V) or dropped into the middle of a 10 KB page, until "
                "shown (the window idle) and until the page file holds it (goal: 1 MB within "
                "1 s, 10 MB within 5 s):\n");
    std::vector<qsizetype> sizes { 100 * 1024, 1024 * 1024 };
    if (huge)
        sizes.push_back(10 * 1024 * 1024);
    for (const qsizetype size : sizes) {
        for (const bool drop : { false, true }) {
            const PasteFigures figures = MeasurePaste(size, drop);
            std::printf("%8.1f KB %-6s shown %9.1f ms, saved %9.1f ms%s\n", double(size) / 1024,
                drop ? "drop" : "paste", figures.shown, figures.saved,
                figures.whole ? "" : "; NOT the text expected");
            std::fflush(stdout);
        }
    }
}

void RunBurst()
{
    constexpr int keys = 160;
    const QByteArray page = UserText(5 * 1024 * 1024);
    BenchFolder scratch;
    std::vector<double> saves;
    for (int run = 0; run < 5; ++run)
        saves.push_back(RawSaveMs(page, scratch.ScratchFolder() + QStringLiteral("/raw-page")));
    const double oneSave = Median(saves);
    // A brisk typist, and a fast one's burst.
    for (const int rate : { 80, 150 }) {
        const TypingFigures figures = Type(page, keys, rate);
        std::printf(
            "\nBurst: %d keys at %d keys/s on a 5 MB page (LF), last key due at %.1f ms.\n"
            "page file whole %.1f ms after the last key was due (goal <= one save + 50 ms "
            "= %.1f ms; one raw save of the page %.1f ms); program idle %.1f ms after it; a "
            "key waited at most %.1f ms to be taken (goal <= 50 ms)%s\n"
            "resident %.1f MiB when the typing began, at most %.1f MiB until the file was "
            "whole\n",
            keys, rate, figures.lastDue, figures.fileWhole - figures.lastDue, oneSave + 50, oneSave,
            figures.idle - figures.lastDue, figures.worstWait,
            figures.allTyped ? "" : "; NOT every key reached the editor",
            double(figures.residentAtStart) / 1024, double(figures.peakResident) / 1024);
        std::fflush(stdout);
    }
}

// A single key in the middle of a 10 KB page, until painted and idle:
// the median of 15, each once the page file holds the key before and
// 0.4 s after the key before.
double SingleKeyMs()
{
    BenchFolder folder;
    folder.WritePage(PageName, UserText(10 * 1024));
    Browser browser;
    RichTextBox* editor = ShowWithCaretInMiddle(browser);
    PageFile file(folder.PagePath(PageName));
    std::vector<double> times;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer since;
        since.start();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(editor, Qt::Key_X);
        WaitUntilIdle();
        times.push_back(Milliseconds(timer));
        WaitUntilFileHolds(editor, file);
        while (Milliseconds(since) < 400)
            QTest::qWait(5);
    }
    browser.close();
    return Median(times);
}

void RunSlowDisk()
{
    std::printf("\nSlow disk: every fsync and fdatasync of the program takes 50 ms, beside the "
                "same with syncs as this disk makes them (\"instant\").\n");
#ifndef QUILLORY_BENCH_WRAP_SYNC
    std::printf("(this build cannot slow the syncs: both columns are the disk's own)\n");
#endif
    std::printf("%-58s | %10s | %10s | %s\n", "", "instant", "50 ms", "goal");
    std::fflush(stdout);
    double single[2];
    TypingFigures typed[2];
    for (int slow = 0; slow < 2; ++slow) {
        SyncDelayMs = slow ? 50 : 0;
        single[slow] = SingleKeyMs();
        typed[slow] = Type(UserText(10 * 1024), 48, 25);
    }
    SyncDelayMs = 0;
    std::printf("%-58s | %10.2f | %10.2f | 50 ms <= 1.5x instant (%.2fx)\n",
        "a key until painted and idle, 10 KB page (ms, median of 15)", single[0], single[1],
        single[1] / single[0]);
    std::printf("%-58s | %10.1f | %10.1f | 50 ms <= 300 ms\n",
        "48 keys at 25 keys/s: file whole after the last key (ms)",
        typed[0].fileWhole - typed[0].lastDue, typed[1].fileWhole - typed[1].lastDue);
    std::printf("%-58s | %10.1f | %10.1f |\n", "48 keys at 25 keys/s: longest wait of a key (ms)",
        typed[0].worstWait, typed[1].worstWait);
    std::fflush(stdout);
}

// What the process holds after 200 keys into a 5 MB page, beyond the same
// window on an empty page: resident memory a second after the page file
// holds the last key, and after the heap has given back what it can; then
// resident memory once the editor has changed its width.
void RunMemory()
{
    constexpr int keys = 200;
    qsizetype pageSize = 0;
    qint64 shortenedKept = 0;
    qint64 resizedKept = 0;
    const auto residentAfter = [&](qsizetype size, int typed) {
        BenchFolder folder;
        {
            // The benchmark's own copy of the page goes once it is in the
            // file: what is measured is the program's.
            const QByteArray text = UserText(size);
            folder.WritePage(PageName, text);
            pageSize = text.size();
        }
        Browser browser;
        RichTextBox* editor = ShowWithCaretInMiddle(browser);
        {
            // The benchmark's own copy of the file's bytes goes before the
            // reading: what is measured is the program's.
            PageFile file(folder.PagePath(PageName));
            for (int key = 0; key < typed; ++key) {
                QTest::keyClick(editor, Qt::Key_X);
                WaitUntilIdle();
            }
            WaitUntilFileHolds(editor, file);
        }
        // As a user finds it a moment after the typing stopped.
        QTest::qWait(1000);
        WaitUntilIdle();
        const qint64 kept = ResidentKiB();
        TrimHeap();
        const qint64 trimmed = ResidentKiB();
        if (size > 0) {
            // The user shortens the first lines of the page, the widest
            // shown among them too: the editor looks through every line for
            // the widest one left.
            QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
            for (int line = 0; line < 20; ++line) {
                QTest::keyClick(editor, Qt::Key_End);
                QTest::keyClick(editor, Qt::Key_Backspace);
                QTest::keyClick(editor, Qt::Key_Down);
                WaitUntilIdle();
            }
            {
                PageFile file(folder.PagePath(PageName));
                WaitUntilFileHolds(editor, file);
            }
            QTest::qWait(1000);
            WaitUntilIdle();
            shortenedKept = ResidentKiB();
            // The editor laid out at another width: every line of the page
            // is laid out again, and keeps what that took.
            editor->resize(editor->width() - 40, editor->height());
            WaitUntilIdle();
            QTest::qWait(1000);
            WaitUntilIdle();
            resizedKept = ResidentKiB();
        }
        // For a heap profiler: what is still allocated at the exit is what
        // the window holds now.
        if (size > 0 && qEnvironmentVariableIsSet("QUILLORY_BENCH_EXIT_HOLDING")) {
            std::printf("exiting with the page shown: %.1f MiB resident\n", double(kept) / 1024);
            std::fflush(stdout);
            std::_Exit(0);
        }
        browser.close();
        WaitUntilIdle();
        return std::pair(kept, trimmed);
    };
    // The first window pays for fonts and the platform.
    residentAfter(0, 0);
    const auto [emptyKept, emptyTrimmed] = residentAfter(0, keys);
    const auto [fullKept, fullTrimmed] = residentAfter(5 * 1024 * 1024, keys);
    const double pageKiB = double(pageSize) / 1024;
    std::printf("\nMemory: %d keys into a 5 MB page, resident beyond the same window with %d keys "
                "into an empty page (goal <= 10 bytes per byte of page)\n"
                "empty page %.1f MiB, 5 MB page %.1f MiB: %.1f bytes per byte; after "
                "malloc_trim %.1f and %.1f MiB: %.1f bytes per byte\n",
        keys, keys, double(emptyKept) / 1024, double(fullKept) / 1024,
        double(fullKept - emptyKept) / pageKiB, double(emptyTrimmed) / 1024,
        double(fullTrimmed) / 1024, double(fullTrimmed - emptyTrimmed) / pageKiB);
    std::printf("then 20 lines at the top each a character shorter: %.1f MiB, %.1f bytes per "
                "byte\n",
        double(shortenedKept) / 1024, double(shortenedKept - emptyKept) / pageKiB);
    std::printf("then the editor 40 pixels narrower: %.1f MiB, %.1f bytes per byte\n",
        double(resizedKept) / 1024, double(resizedKept - emptyKept) / pageKiB);
    std::fflush(stdout);
}

// A page holding a long run of word characters, as a pasted hash leaves it,
// between ordinary prose; the position of its middle.
std::pair<QByteArray, qsizetype> LongWordPage(qsizetype length)
{
    QByteArray page = UserText(10 * 1024);
    const qsizetype start = page.size();
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < length; ++i)
        page += digits[(i * 7 + i / 16) % 16];
    page += '\n';
    page += UserText(10 * 1024);
    return { page, start + length / 2 };
}

struct WordFigures {
    double ms = 0;
    bool right = true;
};

// Times the word at the caret in the window: through RichText::SelectedWord
// ("direct") or a Ctrl+Enter key ("ctrl-enter", which finds it and opens
// nothing for a word that is no wiki word).
WordFigures MeasureWord(
    const QByteArray& page, qsizetype caret, const QString& expected, bool direct, int runs)
{
    BenchFolder folder;
    folder.WritePage(PageName, page);
    Browser browser;
    ShowAndSettle(browser);
    RichTextBox* editor = EditorOf(browser);
    RichText view;
    view.SetRichTextBox(editor);
    WordFigures figures;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        editor->SetSelStart(qint32(caret));
        WaitUntilIdle();
        QElapsedTimer timer;
        timer.start();
        if (direct) {
            figures.right = figures.right && view.SelectedWord() == expected;
        } else {
            QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
            WaitUntilIdle();
        }
        times.push_back(Milliseconds(timer));
    }
    if (!direct)
        figures.right
            = browser.windowTitle() == PageName && editor->GetText().size() == page.size();
    figures.ms = Median(times);
    browser.close();
    return figures;
}

int RunWordChild(qsizetype length, bool direct)
{
    const auto [page, caret] = LongWordPage(length);
    const QString expected = QString::fromLatin1(page.mid(caret - length / 2, length));
    const WordFigures figures = MeasureWord(page, caret, expected, direct, 3);
    std::printf("%.4f %d\n", figures.ms, figures.right ? 1 : 0);
    return 0;
}

void RunWords()
{
    constexpr int limitSeconds = 30;
    std::printf("\nWord at the caret: RichText::SelectedWord, and Ctrl+Enter through the window "
                "until idle; median of 9 runs on the 100 KB page, of 3 on the long words.\n"
                "Long words: a run of hex digits between 10 KB of prose on each side, caret in "
                "its middle, each in a child process limited to %d s.\n",
        limitSeconds);
    std::printf("%-26s | %18s | %18s\n", "caret in", "SelectedWord ms", "Ctrl+Enter ms");
    std::fflush(stdout);

    const QByteArray ordinary = UserText(100 * 1024);
    const qsizetype garden = ordinary.indexOf(" garden ", ordinary.size() / 2) + 4;
    const WordFigures direct = MeasureWord(ordinary, garden, QStringLiteral("garden"), true, 9);
    const WordFigures key = MeasureWord(ordinary, garden, QString(), false, 9);
    std::printf("%-26s | %15.4f %2s | %15.4f %2s\n", "a word of a 100 KB page", direct.ms,
        direct.right ? "" : "!", key.ms, key.right ? "" : "!");

    for (const qsizetype length : { qsizetype(2000), qsizetype(8000), qsizetype(1000000) }) {
        QString cells[2];
        for (int mode = 0; mode < 2; ++mode) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--word"), QString::number(length),
                    mode == 0 ? QStringLiteral("direct") : QStringLiteral("ctrl-enter") });
            QElapsedTimer timer;
            timer.start();
            if (!child.waitForFinished(limitSeconds * 1000)) {
                child.kill();
                child.waitForFinished();
                cells[mode] = QStringLiteral("over %1 s, stopped").arg(limitSeconds);
            } else if (child.exitStatus() == QProcess::CrashExit) {
                cells[mode] = QStringLiteral("crashed after %1 s")
                                  .arg(Milliseconds(timer) / 1000, 0, 'f', 1);
            } else {
                const QList<QByteArray> result = child.readAllStandardOutput().trimmed().split(' ');
                cells[mode] = result.size() == 2 ? QString::asprintf(
                                  "%15.4f %2s", result[0].toDouble(), result[1] == "1" ? "" : "!")
                                                 : QStringLiteral("no result");
            }
        }
        const QString label = QStringLiteral("a %1-character word").arg(length);
        std::printf(
            "%-26s | %18s | %18s\n", qPrintable(label), qPrintable(cells[0]), qPrintable(cells[1]));
        std::fflush(stdout);
    }
    std::printf("(! marks a wrong answer: another word, or a Ctrl+Enter that changed the page)\n");
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    try {
        if (argc == 4 && std::strcmp(argv[1], "--word") == 0)
            return RunWordChild(
                QByteArray(argv[2]).toLongLong(), std::strcmp(argv[3], "direct") == 0);
        const auto wanted = [&](const char* part) {
            if (argc == 1)
                return true;
            for (int i = 1; i < argc; ++i) {
                if (std::strcmp(argv[i], part) == 0)
                    return true;
            }
            return false;
        };
        std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
        if (wanted("keystrokes"))
            RunKeystrokes();
        if (wanted("lines"))
            RunLongLines();
        if (wanted("paragraph"))
            RunParagraph();
        if (argc > 1 && wanted("huge"))
            RunHugeKeystrokes();
        if (wanted("paste"))
            RunPaste(argc > 1 && wanted("huge"));
        if (wanted("burst"))
            RunBurst();
        if (wanted("slow"))
            RunSlowDisk();
        if (wanted("memory"))
            RunMemory();
        if (wanted("word"))
            RunWords();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keystroke_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
