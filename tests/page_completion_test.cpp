// Completing a link: the pages whose names begin with the letters typed.

#include "store/page_completion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class PageCompletionTest : public QObject {
    Q_OBJECT

private slots:
    void listsThePagesThatBeginSo_data();
    void listsThePagesThatBeginSo();
    void missingFolderHasNoPages();
};

void PageCompletionTest::listsThePagesThatBeginSo_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one") << u"GardenT"_s << QStringList { u"GardenTools"_s };
    QTest::newRow("several, in name order")
        << u"Garden"_s
        << QStringList { u"GardenNotes"_s, u"GardenNotesOld"_s, u"GardenPlan"_s, u"GardenTools"_s };
    QTest::newRow("case ignored, kept as the page has it")
        << u"gardenp"_s << QStringList { u"GardenPlan"_s };
    QTest::newRow("a whole name and the longer ones")
        << u"GardenNotes"_s << QStringList { u"GardenNotes"_s, u"GardenNotesOld"_s };
    QTest::newRow("none") << u"Zebra"_s << QStringList();
    QTest::newRow("every linkable page for no letters")
        << QString()
        << QStringList { u"FrontPage"_s, u"GardenNotes"_s, u"GardenNotesOld"_s, u"GardenPlan"_s,
               u"GardenTools"_s };
}

void PageCompletionTest::listsThePagesThatBeginSo()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, expected);
    QTemporaryDir folder;
    const QString pages = folder.path() + u"/pages/"_s;
    QVERIFY(QDir().mkpath(pages));
    // Names that no link can reach are never offered: no wiki word, or a
    // folder.
    for (const QString& name :
        { u"GardenTools"_s, u"GardenNotes"_s, u"FrontPage"_s, u"GardenPlan"_s, u"GardenNotesOld"_s,
            u"Gardenia"_s, u"Garden notes"_s, u"GardenPlan2"_s }) {
        QFile file(pages + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkdir(pages + u"GardenShed"_s));

    QCOMPARE(PageCompletion(pages).Matching(prefix), expected);
}

void PageCompletionTest::missingFolderHasNoPages()
{
    QTemporaryDir folder;
    QCOMPARE(PageCompletion(folder.path() + u"/pages/"_s).Matching(u"Garden"_s), QStringList());
}

QTEST_GUILESS_MAIN(PageCompletionTest)
#include "page_completion_test.moc"
