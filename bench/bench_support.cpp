#include "bench_support.h"

#include "platform/code_page.h"
#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

QByteArray UserText(qsizetype size, const QByteArray& lineBreak)
{
    static const char* const words[] = { "the", "a", "notes", "about", "river", "stone", "and",
        "of", "garden", "window", "paper", "light", "we", "planted", "beans", "in", "spring",
        "before", "rain", "came", "to", "is", "it", "was", "for", "with", "on", "that", "this",
        "list", "ideas", "meeting", "friday", "call", "back", "later", "check", "again", "why",
        "not", "maybe", "next", "week", "read", "book", "chapter", "three", "draft", "done" };
    static const char* const wikiWords[] = { "FrontPage", "GardenNotes", "RiverStone", "PaperLight",
        "WindowBox", "ReadingList", "MeetingNotes", "SpringPlanting", "ToDo", "BookDraft",
        "RecentChanges", "WeeklyReview" };
    QRandomGenerator random(7);
    QByteArray text;
    text.reserve(size + 128);
    qsizetype lineStart = 0;
    qsizetype nextWikiWord = 25;
    bool sentenceStart = true;
    while (text.size() < size) {
        if (text.size() >= nextWikiWord) {
            nextWikiWord = text.size() + 20 + random.bounded(11);
            text += wikiWords[random.bounded(int(std::size(wikiWords)))];
            sentenceStart = false;
        } else {
            QByteArray word = words[random.bounded(int(std::size(words)))];
            if (sentenceStart)
                word[0] = char(word[0] - 'a' + 'A');
            text += word;
            sentenceStart = false;
        }
        const int punctuation = random.bounded(16);
        if (punctuation == 0) {
            text += '.';
            sentenceStart = true;
        } else if (punctuation == 1) {
            text += ',';
        }
        if (text.size() - lineStart >= 64 + random.bounded(12)) {
            text += lineBreak;
            lineStart = text.size();
        } else {
            text += ' ';
        }
    }
    return text;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void WaitUntilIdle()
{
    // A zero timer fires only once the posted events ahead of it are
    // delivered; twice, for work that those events post in turn.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

BenchFolder::BenchFolder()
{
    if (!m_root.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    QStandardPaths::setTestModeEnabled(true);
    const QString settings = m_root.path() + QStringLiteral("/settings");
    m_programFolder = m_root.path() + QStringLiteral("/Wiki");
    m_scratchFolder = m_root.path() + QStringLiteral("/scratch");
    QDir().mkpath(settings);
    QDir().mkpath(m_programFolder + QStringLiteral("/pages"));
    QDir().mkpath(m_scratchFolder);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    SetProgramFolderForTesting(m_programFolder);
}

BenchFolder::~BenchFolder()
{
    SetProgramFolderForTesting(QString());
}

QString BenchFolder::PagePath(const QString& name) const
{
    return m_programFolder + QStringLiteral("/pages/") + name;
}

void BenchFolder::WritePage(const QString& name, const QByteArray& bytes) const
{
    QFile file(PagePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

QByteArray ReadFile(const QString& path)
{
    // As the system's own calls read it: on Windows shared with a rename
    // over the file, which the program's saves make while it is read.
    return RawRead(path);
}

double RawReadMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = RawRead(path);
    const QString text = DecodeCodePage(bytes);
    const double ms = Milliseconds(timer);
    if (text.size() != bytes.size())
        throw std::runtime_error("decoding changed the length of " + path.toStdString());
    return ms;
}
