// What the history of the pages costs.
//
// "day": a day of typing into a page of 5 MB of prose, through the writer's
// own rules: a save a minute for 8 hours, a few dozen characters changed at
// each in a few places, so that a version kept every 5 minutes is a few
// hundred characters from the one before. Prints the room the store takes
// against the page's size, and the time each version kept took the writer
// (the first, whole one apart).
//
// "list": Ctrl+H in the main window on a page with 1,000 versions, timed from
// the key until the History dialog is shown with its list and the first
// version's text, and until the event loop is idle behind it; on a page of
// 20 KB and of 5 MB. The platform is QT_QPA_PLATFORM's (offscreen when
// unset), in a temporary program folder with temporary settings.

#include "bench_support.h"

#include "editor/rich_text_box.h"
#include "platform/code_page.h"
#include "store/history_keeper.h"
#include "store/page_history.h"
#include "windows/browser.h"
#include "windows/history.h"

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr qint64 Minute = 60 * 1000;

// Changes Count places of Text, each a few words typed over a few others, as
// typing into the middle of notes does.
void Edit(QString& text, QRandomGenerator& random, int count)
{
    static const QString words[]
        = { QStringLiteral("and "), QStringLiteral("the garden "), QStringLiteral("tomorrow "),
              QStringLiteral("WeeklyPlan "), QStringLiteral("seeds "), QStringLiteral("call ") };
    for (int i = 0; i < count; ++i) {
        const qsizetype at = random.bounded(int(text.size()));
        text.remove(at, random.bounded(12));
        text.insert(at, words[random.bounded(int(std::size(words)))]);
    }
}

qint64 StoreSize(const QString& path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

void RunDay()
{
    BenchFolder folder;
    const QString store = PageHistory::Beside(folder.ProgramFolder());
    QString text = QString::fromLatin1(UserText(5 * 1024 * 1024));
    const qsizetype pageSize = text.size();
    QRandomGenerator random(8);
    std::vector<double> keptMs;
    double firstMs = 0;
    int versions = 0;
    {
        HistoryKeeper keeper(store);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        for (int minute = 0; minute < 8 * 60; ++minute) {
            QString next = text;
            Edit(next, random, 5);
            QElapsedTimer timer;
            timer.start();
            const std::vector<VersionReason> kept = keeper.BeforeSave({},
                { QStringLiteral("Diary"), true, text, minute == 0, next,
                    start + minute * Minute });
            const double ms = Milliseconds(timer);
            if (!kept.empty()) {
                ++versions;
                if (minute == 0)
                    firstMs = ms;
                else
                    keptMs.push_back(ms);
            }
            text = next;
        }
        if (const std::optional<QString> notice = keeper.TakeNotice())
            std::printf("the history told: %s\n", qPrintable(*notice));
    }
    const qint64 size = StoreSize(store);
    std::printf("a day of typing into %lld bytes: %d versions kept, the store takes %lld bytes, "
                "%.2f times the page (goal: at most 2)\n",
        qlonglong(pageSize), versions, qlonglong(size), double(size) / double(pageSize));
    std::printf("  the first version, whole: %.1f ms; each one after: median %.1f ms, at most "
                "%.1f ms\n",
        firstMs, Median(keptMs),
        keptMs.empty() ? 0.0 : *std::max_element(keptMs.begin(), keptMs.end()));
}

struct Shown {
    double listed = -1;
    double idle = -1;
    int entries = 0;
    bool text = false;
};

Shown ShowHistoryOnce(Browser& browser)
{
    Shown shown;
    QElapsedTimer timer;
    QTimer::singleShot(0, &browser, [&] {
        auto* dialog = qobject_cast<History*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!QTest::qWaitForWindowExposed(dialog))
            std::fprintf(stderr, "the History dialog was not exposed\n");
        shown.listed = Milliseconds(timer);
        shown.entries
            = dialog->findChild<QTreeWidget*>(QStringLiteral("Versions"))->topLevelItemCount();
        WaitUntilIdle();
        shown.idle = Milliseconds(timer);
        shown.text
            = !dialog->findChild<QPlainTextEdit*>(QStringLiteral("Text"))->toPlainText().isEmpty();
        dialog->reject();
    });
    auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
    timer.start();
    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    return shown;
}

void RunList(qsizetype pageSize)
{
    BenchFolder folder;
    QString text = QString::fromLatin1(UserText(pageSize));
    QRandomGenerator random(9);
    {
        PageHistory history(PageHistory::Beside(folder.ProgramFolder()));
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - 1000 * 5 * Minute;
        for (int i = 0; i < 1000; ++i) {
            Edit(text, random, 20);
            history.Keep({ "FrontPage", EncodeCodePage(text), VersionReason::Typing,
                start + i * 5 * Minute });
        }
    }
    Edit(text, random, 1);
    folder.WritePage(QStringLiteral("FrontPage"), EncodeCodePage(text));
    auto browser = std::make_unique<Browser>();
    browser->show();
    if (!QTest::qWaitForWindowExposed(browser.get()))
        std::fprintf(stderr, "the main window was not exposed\n");
    WaitUntilIdle();
    std::vector<double> listed;
    std::vector<double> idle;
    int entries = 0;
    bool hadText = true;
    for (int round = 0; round < 7; ++round) {
        const Shown shown = ShowHistoryOnce(*browser);
        WaitUntilIdle();
        listed.push_back(shown.listed);
        idle.push_back(shown.idle);
        entries = shown.entries;
        hadText = hadText && shown.text;
    }
    std::printf("Ctrl+H on a page of %lld bytes with %d versions: shown with its list in median "
                "%.1f ms (at most %.1f; goal: 100); the first version's text shown and idle "
                "after %.1f ms (at most %.1f)%s\n",
        qlonglong(pageSize), entries, Median(listed),
        *std::max_element(listed.begin(), listed.end()), Median(idle),
        *std::max_element(idle.begin(), idle.end()), hadText ? "" : "; a text was missing");
    browser->close();
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const auto wanted = [&](const char* part) {
        if (argc == 1)
            return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], part) == 0)
                return true;
        }
        return false;
    };
    try {
        std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
        if (wanted("day"))
            RunDay();
        if (wanted("list")) {
            RunList(20 * 1024);
            RunList(5 * 1024 * 1024);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "history_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
