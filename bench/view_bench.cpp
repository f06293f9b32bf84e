// Times what the program does to the editor after every change: ClearFormatting
// followed by ShowHyperlinks of the page's wiki words, including the control's
// own work when control returns to the event loop. Twice: after an edit, when
// the links of the text are on screen already, and as the first marking after
// the page was opened, when every link is new. The floor is one plain
// QTextEdit::setPlainText of the same text. Pages of 10 KB, 100 KB and 1 MB
// of prose in lines of about 70 characters, with about one wiki word in 25
// characters; median of 5 runs each. Once with LF line breaks, once with the
// same text in CR LF lines, its links found in the text as the editor gives
// it back, as the program finds them.

#include "bench_support.h"

#include "editor/rich_text.h"
#include "editor/rich_text_box.h"
#include "store/page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 5;
const QSize kWindowSize(800, 600);

double MedianMs(
    const std::function<void()>& work, const std::function<void()>& prepare = [] {})
{
    prepare();
    work(); // warm-up
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        work();
        QCoreApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

template <typename Editor> double FloorMs(const QString& text)
{
    Editor editor;
    editor.resize(kWindowSize);
    editor.show();
    QCoreApplication::processEvents();
    return MedianMs([&] { editor.setPlainText(text); });
}

// The view's work after a change; with firstMarking, on a page just opened,
// otherwise on one whose links are shown already. keptCrLf tells whether the
// control gave back the text's CR LF line breaks.
double ViewMs(const QString& text, bool firstMarking, bool* keptCrLf = nullptr)
{
    RichTextBox box;
    box.resize(kWindowSize);
    box.show();
    RichText view;
    view.SetRichTextBox(&box);
    const auto open = [&] {
        view.SetText(QString());
        QCoreApplication::processEvents();
        view.SetText(text);
    };
    open();
    const QString shown = view.GetText();
    if (keptCrLf)
        *keptCrLf = shown.contains(QLatin1String("\r\n"));
    const MatchList wikiWords = WikiWordsIn(shown);
    const auto markLinks = [&] {
        view.ClearFormatting();
        view.ShowHyperlinks(wikiWords);
    };
    return firstMarking ? MedianMs(markLinks, open) : MedianMs(markLinks);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::printf("ClearFormatting + ShowHyperlinks against QTextEdit::setPlainText, median of %d, "
                "platform %s\n",
        kRuns, qPrintable(QGuiApplication::platformName()));

    struct Size {
        const char* name;
        qsizetype characters;
    };
    const Size sizes[]
        = { { "10 KB", 10 * 1024 }, { "100 KB", 100 * 1024 }, { "1 MB", 1024 * 1024 } };
    const std::pair<const char*, QByteArray> breaks[] = { { "LF", "\n" }, { "CR LF", "\r\n" } };
    for (const auto& [breakName, lineBreak] : breaks) {
        std::printf("\n%s lines\n", breakName);
        std::printf("%8s %7s %10s %14s | %12s %7s | %14s %7s\n", "page", "links", "floor ms",
            "plain-edit ms", "after edit ms", "ratio", "first mark ms", "ratio");
        bool ratiosMet = true;
        bool keptCrLf = true;
        std::vector<double> afterEdit;
        std::vector<double> firstMarking;
        for (const Size& size : sizes) {
            const QString text = QString::fromLatin1(UserText(size.characters, lineBreak));
            const double floor = FloorMs<QTextEdit>(text);
            const double plainFloor = FloorMs<QPlainTextEdit>(text);
            bool kept = false;
            afterEdit.push_back(ViewMs(text, false, &kept));
            firstMarking.push_back(ViewMs(text, true));
            keptCrLf = keptCrLf && kept;
            ratiosMet
                = ratiosMet && afterEdit.back() < 3.0 * floor && firstMarking.back() < 3.0 * floor;
            std::printf("%8s %7zu %10.2f %14.2f | %12.2f %6.2fx | %14.2f %6.2fx\n", size.name,
                WikiWordsIn(text).size(), floor, plainFloor, afterEdit.back(),
                afterEdit.back() / floor, firstMarking.back(), firstMarking.back() / floor);
            std::fflush(stdout);
        }
        const double growthAfterEdit = afterEdit[2] / afterEdit[1];
        const double growthFirstMarking = firstMarking[2] / firstMarking[1];
        std::printf("growth 100 KB -> 1 MB: after edit %.1fx, first marking %.1fx (goal at most "
                    "12x): %s\n",
            growthAfterEdit, growthFirstMarking,
            growthAfterEdit <= 12.0 && growthFirstMarking <= 12.0 ? "met" : "missed");
        std::printf("under 3x the floor at every size: %s\n", ratiosMet ? "met" : "missed");
        if (lineBreak == "\r\n")
            std::printf("the editor gives the CR LF line breaks back: %s\n",
                keptCrLf ? "yes" : "no (they read back as LF)");
    }
    return 0;
}
