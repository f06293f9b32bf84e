// What opening a page costs: a new main window made on a page of 1 MB, 5 MB
// and 50 MB of prose, timed from the start of making it until it is shown,
// its links are marked and the event loop is idle, on the platform set in
// QT_QPA_PLATFORM (offscreen when unset), in a temporary program folder with
// temporary settings. Beside it, in the same run, a raw read of the same file
// (read and decode from the code page). Memory: the growth of the process's
// peak resident size over the open, and what stays resident while the window
// shows the page, against the page's size.

#include "bench_support.h"

#include "editor/rich_text_box.h"
#include "store/page.h"
#include "windows/browser.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

const QString PageName = QStringLiteral("FrontPage");

struct Open {
    // Until the window is shown with the page's start, and until the page
    // is whole in it, links marked.
    double shownMs = 0;
    double ms = 0;
    bool linksMarked = false;
    qint64 peakGrowthKiB = -1;
    qint64 residentGrowthKiB = -1;
};

// Whether the editor shows the first and the last wiki word of its text as
// links.
bool LinksMarked(RichTextBox& editor)
{
    const MatchList words = WikiWordsIn(editor.GetText());
    if (words.empty())
        return false;
    for (const Match& word : { words.front(), words.back() }) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(word.FirstIndex() + 1);
        if (!cursor.charFormat().fontUnderline())
            return false;
    }
    return true;
}

Open OpenWindow()
{
    // Memory that earlier windows freed goes back to the system first, so
    // that it does not hide this open's growth.
    TrimHeap();
    const bool peakReset = ResetPeakResident();
    const qint64 before = ResidentKiB();

    Open open;
    QElapsedTimer timer;
    timer.start();
    auto browser = std::make_unique<Browser>();
    browser->show();
    if (!QTest::qWaitForWindowExposed(browser.get()))
        std::fprintf(stderr, "the main window was not exposed\n");
    QCoreApplication::sendPostedEvents();
    open.shownMs = Milliseconds(timer);
    if (!QTest::qWaitFor([&] { return !browser->IsOpeningPage(); }, 600000))
        std::fprintf(stderr, "the page did not open whole\n");
    WaitUntilIdle();
    open.ms = Milliseconds(timer);

    if (peakReset && before >= 0) {
        open.peakGrowthKiB = PeakResidentKiB() - before;
        open.residentGrowthKiB = ResidentKiB() - before;
    }
    auto* editor = browser->findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    open.linksMarked = editor && LinksMarked(*editor);
    browser->close();
    browser.reset();
    WaitUntilIdle();
    return open;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        BenchFolder folder;
        std::printf("Open: a new main window on the page, from making it until shown (exposed, "
                    "its start written), and until the page is whole in it, links marked and "
                    "idle; raw read: read + decode of the same file; median of the runs shown, "
                    "platform %s.\n"
                    "Memory (first run of each size): peak resident growth over the open, and "
                    "resident growth while the page is shown, in MiB and in page sizes.\n"
                    "Goal: opening a 5 MB page at most 0.5x another editor's time for the same "
                    "file (see the side-by-side figures); memory at most 4x the page.\n",
            qPrintable(QGuiApplication::platformName()));

        // The first window of the process pays for fonts and the platform:
        // that is start-up, not opening a page.
        folder.WritePage(PageName, UserText(1024));
        OpenWindow();

        std::printf("%7s %4s | %8s %8s %11s %8s | %6s | %15s %19s\n", "page", "runs", "shown ms",
            "whole ms", "raw read ms", "ratio", "links", "peak growth MiB", "resident growth MiB");
        std::fflush(stdout);
        struct Size {
            const char* label;
            qsizetype bytes;
            int runs;
        };
        const Size sizes[] = { { "1 MB", 1024 * 1024, 5 }, { "5 MB", 5 * 1024 * 1024, 5 },
            { "50 MB", 50 * 1024 * 1024, 3 } };
        for (const Size& size : sizes) {
            const QByteArray text = UserText(size.bytes);
            folder.WritePage(PageName, text);
            const double pageMiB = double(text.size()) / (1024 * 1024);
            std::vector<double> opens;
            std::vector<double> shown;
            std::vector<double> reads;
            Open first;
            bool linksMarked = true;
            for (int run = 0; run < size.runs; ++run) {
                const Open open = OpenWindow();
                if (run == 0)
                    first = open;
                linksMarked = linksMarked && open.linksMarked;
                opens.push_back(open.ms);
                shown.push_back(open.shownMs);
                reads.push_back(RawReadMs(folder.PagePath(PageName)));
            }
            const double open = Median(opens);
            const double read = Median(reads);
            const double peak = double(first.peakGrowthKiB) / 1024;
            const double resident = double(first.residentGrowthKiB) / 1024;
            std::printf(
                "%7s %4d | %8.1f %8.1f %11.2f %7.1fx | %6s | %7.1f (%4.1fx) %11.1f (%4.1fx)\n",
                size.label, size.runs, Median(shown), open, read, open / read,
                linksMarked ? "yes" : "NO", peak, peak / pageMiB, resident, resident / pageMiB);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "open_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
