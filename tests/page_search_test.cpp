// Tests of the search of every page: which pages it finds for which words,
// held against the decoded text of each page file, and what it does when
// stopped or without a pages folder.

#include "store/page_search.h"

#include "platform/code_page.h"
#include "store/conflict_copy_name.h"
#include "store/page_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <stop_token>

class PageSearchTest : public QObject {
    Q_OBJECT

private slots:
    void findsWhatTheDecodedTextHolds();
    void wordsSplitAtWhiteSpace_data();
    void wordsSplitAtWhiteSpace();
    void stoppedOrMissingFolderGivesNothing();
    void writesInProgressAreNoPages();
    void conflictingCopiesAreNoPages();
    void deletedPagesComeFromTheHistory_data();
    void deletedPagesComeFromTheHistory();
};

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Random pages of letters that have a capital and a small form in the code
// page (ASCII and beyond: É é, Š š, Ÿ ÿ, Œ œ), in random case, and words cut
// from them with their case changed, or made up. What a page must be found
// for is what its own decoded text, or its name, holds ignoring case.
void PageSearchTest::findsWhatTheDecodedTextHolds()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/pages/");
    QVERIFY(QDir().mkpath(folder));
    const QString letters
        = QStringLiteral("abcdeorst \u00E9\u00C9\u0161\u0160\u00FF\u0178\u0153\u0152.\n");
    QRandomGenerator random(3);
    const auto randomText = [&](int size) {
        QString text;
        for (int i = 0; i < size; ++i)
            text += letters.at(random.bounded(int(letters.size())));
        return text;
    };
    QHash<QString, QString> pages;
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("Page%1").arg(i)
            + randomText(3).remove(u' ').remove(u'.').remove(u'\n');
        const QString text = randomText(int(random.bounded(400)));
        pages.insert(name, text);
        WriteFile(folder + name, EncodeCodePage(text));
    }

    int checked = 0;
    for (int round = 0; round < 200; ++round) {
        QStringList words;
        for (int count = 1 + int(random.bounded(2)); count > 0; --count) {
            const QString source = pages.values().at(random.bounded(int(pages.size())));
            QString word = random.bounded(4) == 0 || source.size() < 8
                ? randomText(1 + int(random.bounded(5)))
                : source.mid(random.bounded(int(source.size()) - 7), 1 + int(random.bounded(7)));
            for (QChar& character : word) {
                if (random.bounded(2) == 0)
                    character = character.isUpper() ? character.toLower() : character.toUpper();
            }
            words += word.simplified().split(u' ', Qt::SkipEmptyParts);
        }
        if (words.isEmpty())
            continue;
        QSet<QString> expected;
        for (auto page = pages.cbegin(); page != pages.cend(); ++page) {
            bool all = true;
            for (const QString& word : words) {
                all = all
                    && (page.key().contains(word, Qt::CaseInsensitive)
                        || page.value().contains(word, Qt::CaseInsensitive));
            }
            if (all)
                expected.insert(page.key());
        }
        const PageNames found = SearchPages(folder, words);
        QVERIFY2(
            QSet<QString>(found.begin(), found.end()) == expected, qPrintable(words.join(u'|')));
        QCOMPARE(QSet<QString>(found.begin(), found.end()).size(), found.size());
        QStringList sorted = found;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(found, sorted);
        checked += expected.isEmpty() ? 0 : 1;
    }
    // The words found something often enough to mean something.
    QVERIFY(checked > 50);
}

void PageSearchTest::wordsSplitAtWhiteSpace_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("nothing") << QString() << QStringList();
    QTest::newRow("only white space") << QStringLiteral(" \t ") << QStringList();
    QTest::newRow("words with white space around and between")
        << QStringLiteral("  one\ttwo   three ") << QStringList { "one", "two", "three" };
    QTest::newRow("signs stay in their word")
        << QStringLiteral("don't e.g.") << QStringList { "don't", "e.g." };
}

void PageSearchTest::wordsSplitAtWhiteSpace()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, words);
    QCOMPARE(SearchWords(typed), words);
}

void PageSearchTest::stoppedOrMissingFolderGivesNothing()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/pages/");
    QCOMPARE(SearchPages(folder, {}), PageNames());
    QVERIFY(QDir().mkpath(folder));
    WriteFile(folder + QStringLiteral("OnePage"), "text");
    QCOMPARE(SearchPages(folder, {}), PageNames { QStringLiteral("OnePage") });
    std::stop_source stop;
    stop.request_stop();
    QCOMPARE(SearchPages(folder, {}, stop.get_token()), PageNames());
}

// The files that sync tools and saves write before they take a page's place
// are not pages: not listed, not found.
void PageSearchTest::writesInProgressAreNoPages()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/pages/");
    QVERIFY(QDir().mkpath(folder));
    WriteFile(folder + QStringLiteral("FrontPage"), "apple");
    for (const char* name :
        { ".syncthing.FrontPage.tmp", "~syncthing~FrontPage.tmp", ".FrontPage.~1a2b3c4d",
            "FrontPage.!sync", "~syncthing~quillory-save-5ea1ed.tmp", ".quillory-save-5ea1ed" })
        WriteFile(folder + QString::fromLatin1(name), "apple, half written");

    QCOMPARE(SearchPages(folder, {}), PageNames { QStringLiteral("FrontPage") });
    QCOMPARE(SearchPages(folder, { QStringLiteral("apple") }),
        PageNames { QStringLiteral("FrontPage") });
    QCOMPARE(SearchPages(folder, { QStringLiteral("syncthing") }), PageNames());
}

// A sync tool's conflicting copy of a page is merged into the page, not a page
// of its own; a name that only looks like one of OneDrive's is a page unless
// its page is there.
void PageSearchTest::conflictingCopiesAreNoPages()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/pages/");
    QVERIFY(QDir().mkpath(folder));
    const QString host = ThisHostName();
    QVERIFY(!host.isEmpty());
    WriteFile(folder + QStringLiteral("FrontPage"), "apple");
    WriteFile(folder + QStringLiteral("Notes"), "apple");
    for (const QString& name : { QStringLiteral("FrontPage.sync-conflict-20270102-042531-Y7JTFW6"),
             QStringLiteral("FrontPage (Laptop's conflicted copy 2027-01-02)"),
             QStringLiteral("Notes-") + host })
        WriteFile(folder + name, "apple, from afar");
    WriteFile(folder + QStringLiteral("Plans-") + host, "apple");

    QCOMPARE(SearchPages(folder, { QStringLiteral("apple") }),
        (PageNames { QStringLiteral("FrontPage"), QStringLiteral("Notes"),
            QStringLiteral("Plans-") + host }));
}

void PageSearchTest::deletedPagesComeFromTheHistory_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("no words: every deleted page, in name order")
        << QString()
        << QStringList { QStringLiteral("BeanRows"), QStringLiteral("GardenNotes"),
               QStringLiteral("caf\u00e9") };
    QTest::newRow("a word of the name")
        << QStringLiteral("garden") << QStringList { QStringLiteral("GardenNotes") };
    QTest::newRow("a word of the newest version")
        << QStringLiteral("TOMATOES") << QStringList { QStringLiteral("GardenNotes") };
    QTest::newRow("a word of an older version")
        << QStringLiteral("radish") << QStringList { QStringLiteral("GardenNotes") };
    QTest::newRow("two words of two versions")
        << QStringLiteral("radish tomatoes") << QStringList();
    QTest::newRow("one word in the name, one in the text")
        << QStringLiteral("bean spring") << QStringList { QStringLiteral("BeanRows") };
    QTest::newRow("beyond ASCII") << QStringLiteral("CAF\u00c9")
                                  << QStringList { QStringLiteral("caf\u00e9") };
    QTest::newRow("a page that has its file is none") << QStringLiteral("front") << QStringList();
}

// Pages with a history: three deleted (one of a name that is no ASCII), one
// that still has its file.
void PageSearchTest::deletedPagesComeFromTheHistory()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/pages/");
    const QString store = PageHistory::Beside(root.path());
    // No history yet: nothing deleted, and no store made.
    QCOMPARE(SearchDeletedPages(folder, store, SearchWords(typed)), PageNames());
    QVERIFY(!QFileInfo::exists(store));

    QVERIFY(QDir().mkpath(folder));
    WriteFile(folder + QStringLiteral("FrontPage"), "now");
    {
        PageHistory history(store);
        history.Keep({ "GardenNotes", "radish and leek", VersionReason::Typing, 1 });
        history.Keep({ "GardenNotes", "tomatoes", VersionReason::Deletion, 2 });
        history.Keep({ "BeanRows", "sown in spring", VersionReason::Deletion, 3 });
        history.Keep({ "caf\xc3\xa9", "au lait", VersionReason::Deletion, 4 });
        history.Keep({ "FrontPage", "front, before", VersionReason::Typing, 5 });
    }
    QCOMPARE(SearchDeletedPages(folder, store, SearchWords(typed)), found);
    std::stop_source stopped;
    stopped.request_stop();
    QCOMPARE(
        SearchDeletedPages(folder, store, SearchWords(typed), stopped.get_token()), PageNames());
}

QTEST_GUILESS_MAIN(PageSearchTest)
#include "page_search_test.moc"
