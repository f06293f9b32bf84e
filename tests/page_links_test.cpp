// The wanted and orphan pages of a small wiki, against an answer made by
// hand from the pages' texts.

#include "store/page_links.h"

#include "platform/platform_error.h"
#include "unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class PageLinksTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void smallWikiGivesTheHandMadeLists();
    void missingFolderHasNoPages();
    void unreadablePageStopsTheLists();

private:
    QString PagesPath() const { return m_folder->path() + u"/pages/"_s; }
    void Write(const QString& name, const QByteArray& bytes) const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageLinksTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir().mkpath(PagesPath()));
}

void PageLinksTest::Write(const QString& name, const QByteArray& bytes) const
{
    QFile file(PagesPath() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void PageLinksTest::smallWikiGivesTheHandMadeLists()
{
    Write(u"FrontPage"_s, "Welcome. See GardenNotes and RecipeBook.\r\nTodoList, TodoList.");
    Write(u"GardenNotes"_s, "Plant TomatoSeeds.\nBack to FrontPage; GardenNotes itself.");
    Write(u"RecipeBook"_s, "TomatoSeeds\rTodoList TodoListExtra GardenNotes2 Recipe_Book");
    Write(u"LonelyPage"_s, "LonelyPage links only to itself.");
    // A page whose name is no wiki word links all the same.
    Write(u"notes.txt"_s, "FrontPage");
    Write(u"Empty"_s, "");
    // A byte beyond ASCII ends a word.
    Write(u"Kitchen"_s, "caf\xE9TodoList, na\xEFVeryGood");
    QVERIFY(QDir().mkdir(PagesPath() + u"SubFolder"_s));

    const PageLinks links = FindPageLinks(PagesPath());

    QStringList wanted;
    for (const WantedPage& page : links.wanted)
        wanted.append(page.name + u" <- "_s + page.linkedFrom.join(u", "_s));
    QCOMPARE(wanted,
        (QStringList { u"TodoList <- FrontPage, Kitchen, RecipeBook"_s,
            u"TodoListExtra <- RecipeBook"_s, u"TomatoSeeds <- GardenNotes, RecipeBook"_s,
            u"VeryGood <- Kitchen"_s }));
    QCOMPARE(
        links.orphans, (PageNames { u"Empty"_s, u"Kitchen"_s, u"LonelyPage"_s, u"notes.txt"_s }));
}

void PageLinksTest::missingFolderHasNoPages()
{
    const PageLinks links = FindPageLinks(m_folder->path() + u"/gone/"_s);
    QVERIFY(links.wanted.empty());
    QVERIFY(links.orphans.isEmpty());
}

void PageLinksTest::unreadablePageStopsTheLists()
{
    if (!UnreadableFile::Possible())
        QSKIP("this system cannot make a file that opens but cannot be read");
    Write(u"FrontPage"_s, "TodoList");
    Write(u"Broken"_s, "TodoList");
    const UnreadableFile unreadable(PagesPath() + u"Broken"_s);
    try {
        FindPageLinks(PagesPath());
        QFAIL("a page that could not be read was passed over");
    } catch (const PlatformError& error) {
        QCOMPARE(QFileInfo(error.Path()).fileName(), u"Broken"_s);
    }
}

QTEST_GUILESS_MAIN(PageLinksTest)
#include "page_links_test.moc"
