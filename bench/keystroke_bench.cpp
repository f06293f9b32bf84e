// Keystroke latency in the real main window: the time from a typed character
// to the end of the work it starts (saving the page, clearing the formatting,
// marking the links), and the time of opening a page, for pages of 10 KB,
// 100 KB and 1 MB with about one wiki word in twenty-five characters.
//
// Runs on whatever Qt platform is set (offscreen by default) in a temporary
// program folder with temporary settings.

#include "browser.h"
#include "platform/program_folder.h"
#include "platform/rich_text_box.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray MakePage(qsizetype size)
{
    static const char* const words[] = { "the", "quick", "notes", "about", "river", "stone", "and",
        "of", "garden", "window", "paper", "light" };
    static const char* const wikiWords[]
        = { "FrontPage", "GardenNotes", "RiverStone", "PaperLight", "WindowBox" };
    QRandomGenerator random(7);
    QByteArray text;
    text.reserve(size + 32);
    qsizetype nextWiki = 25;
    qsizetype sinceBreak = 0;
    while (text.size() < size) {
        if (text.size() >= nextWiki) {
            text += wikiWords[random.bounded(int(std::size(wikiWords)))];
            nextWiki = text.size() + 25;
        } else {
            text += words[random.bounded(int(std::size(words)))];
        }
        if (++sinceBreak == 12) {
            text += '\n';
            sinceBreak = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir settings;
    QTemporaryDir root;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QString folder = root.path() + QStringLiteral("/Wiki");
    QDir().mkpath(folder + QStringLiteral("/pages"));
    SetProgramFolderForTesting(folder);

    const std::pair<const char*, qsizetype> sizes[]
        = { { "10 KB", 10 * 1024 }, { "100 KB", 100 * 1024 }, { "1 MB", 1024 * 1024 } };
    for (const auto& [label, size] : sizes) {
        const QString name = QStringLiteral("BenchPage");
        QFile file(folder + QStringLiteral("/pages/") + name);
        file.open(QIODevice::WriteOnly);
        file.write(MakePage(size));
        file.close();

        Browser browser;
        browser.show();
        if (!QTest::qWaitForWindowExposed(&browser))
            std::fprintf(stderr, "window not exposed\n");
        auto* editor = browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));

        std::vector<double> opens;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            browser.OpenPage(name);
            QCoreApplication::processEvents();
            opens.push_back(Milliseconds(timer));
        }

        const int keystrokes = size >= 1024 * 1024 ? 10 : 20;
        std::vector<double> typed;
        editor->SetSelStart(int(size / 2));
        editor->SetSelLength(0);
        for (int i = 0; i < keystrokes; ++i) {
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(editor, Qt::Key_X);
            // The view may finish its batched formatting when control returns
            // to the event loop; that belongs to the keystroke too.
            QCoreApplication::processEvents();
            typed.push_back(Milliseconds(timer));
        }
        std::printf("%-7s keystroke to end of change: median %8.2f ms (%d keystrokes)   "
                    "open page: median %8.2f ms\n",
            label, Median(typed), keystrokes, Median(opens));
        std::fflush(stdout);
        browser.close();
    }
    SetProgramFolderForTesting(QString());
    return 0;
}
