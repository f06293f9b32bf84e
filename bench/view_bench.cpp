// Times what the program does to the editor after every change: ClearFormatting
// followed by ShowHyperlinks of the page's wiki words, including the control's
// own work when control returns to the event loop. Twice: after an edit, when
// the links of the text are on screen already, and as the first marking after
// the page was opened, when every link is new. The floor is one plain
// QTextEdit::setPlainText of the same text. Pages of 10 KB, 100 KB and 1 MB,
// with about one wiki word in 25 characters; median of 5 runs each.

#include "page.h"
#include "platform/rich_text_box.h"
#include "rich_text.h"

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

struct SamplePage {
    QString text;
    MatchList wikiWords;
};

// Prose in lines of about 70 characters: two or three plain words, then a
// wiki word, about one in 25 characters.
SamplePage MakePage(qsizetype size)
{
    static const char* const plain[] = { "the", "page", "links", "to", "some", "other", "notes",
        "about", "it", "and", "more", "words" };
    static const char* const wiki[]
        = { "FrontPage", "RecentChanges", "SandBox", "WikiWord", "QuilloryNotes", "ToDo" };
    SamplePage page;
    page.text.reserve(size + 80);
    qsizetype lineStart = 0;
    for (int i = 0; page.text.size() < size; ++i) {
        for (int k = 0; k < 2 + (i % 5 != 0); ++k) {
            page.text += QLatin1String(plain[(i * 7 + k * 5) % 12]);
            page.text += u' ';
        }
        const QString word = QLatin1String(wiki[i % 6]);
        page.wikiWords.emplace_back(qint32(page.text.size()), qint32(word.size()), word);
        page.text += word;
        if (page.text.size() - lineStart > 70) {
            page.text += u'\n';
            lineStart = page.text.size();
        } else {
            page.text += i % 5 == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
        }
    }
    return page;
}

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
// otherwise on one whose links are shown already.
double ViewMs(const SamplePage& page, bool firstMarking)
{
    RichTextBox box;
    box.resize(kWindowSize);
    box.show();
    RichText view;
    view.SetRichTextBox(&box);
    const auto open = [&] {
        view.SetText(QString());
        QCoreApplication::processEvents();
        view.SetText(page.text);
    };
    const auto markLinks = [&] {
        view.ClearFormatting();
        view.ShowHyperlinks(page.wikiWords);
    };
    open();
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
    std::printf("%8s %7s %10s %14s | %12s %7s | %14s %7s\n", "page", "links", "floor ms",
        "plain-edit ms", "after edit ms", "ratio", "first mark ms", "ratio");

    struct Size {
        const char* name;
        qsizetype characters;
    };
    const Size sizes[]
        = { { "10 KB", 10 * 1024 }, { "100 KB", 100 * 1024 }, { "1 MB", 1024 * 1024 } };
    bool ratiosMet = true;
    std::vector<double> afterEdit;
    std::vector<double> firstMarking;
    for (const Size& size : sizes) {
        const SamplePage page = MakePage(size.characters);
        const double floor = FloorMs<QTextEdit>(page.text);
        const double plainFloor = FloorMs<QPlainTextEdit>(page.text);
        afterEdit.push_back(ViewMs(page, false));
        firstMarking.push_back(ViewMs(page, true));
        ratiosMet
            = ratiosMet && afterEdit.back() < 3.0 * floor && firstMarking.back() < 3.0 * floor;
        std::printf("%8s %7zu %10.2f %14.2f | %12.2f %6.2fx | %14.2f %6.2fx\n", size.name,
            page.wikiWords.size(), floor, plainFloor, afterEdit.back(), afterEdit.back() / floor,
            firstMarking.back(), firstMarking.back() / floor);
    }
    const double growthAfterEdit = afterEdit[2] / afterEdit[1];
    const double growthFirstMarking = firstMarking[2] / firstMarking[1];
    std::printf(
        "growth 100 KB -> 1 MB: after edit %.1fx, first marking %.1fx (goal at most 12x): %s\n",
        growthAfterEdit, growthFirstMarking,
        growthAfterEdit <= 12.0 && growthFirstMarking <= 12.0 ? "met" : "missed");
    std::printf("under 3x the floor at every size: %s\n", ratiosMet ? "met" : "missed");
    return 0;
}
