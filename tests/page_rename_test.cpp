// The rename of a page with every link to it, through real files: what
// changes and what stays, byte for byte, the refusals that change nothing,
// another program's change during the rename, a failure part way and the
// journal that finishes it. Every check compares the pages folder with what
// the test's own writes and the rename's words make of them.

#include "store/page_rename.h"

#include "platform/program_folder.h"
#include "store/page_history.h"
#include "store/rename_journal.h"
#include "unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Every file of a folder, hidden ones too, with its bytes.
using Files = QMap<QString, QByteArray>;

const QString Old = u"GardenNotes"_s;
const QString New = u"GardenPlan"_s;

// All the bytes of a literal, a NUL among them, but for the one that ends it.
template <qsizetype N> QByteArray Bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

} // namespace

class PageRenameTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacesEachLinkAndNothingElse_data();
    void replacesEachLinkAndNothingElse();
    void pageWithoutAFileHasItsLinksRenamed();
    void manyPagesAreWrittenAtOnce();
    void caseOnlyRenameKeepsOneFile();
    void refusalChangesNothing_data();
    void refusalChangesNothing();
    void unreadablePageStopsTheRename();
    void pageAnotherProgramIsWritingIsLeftToIt_data();
    void pageAnotherProgramIsWritingIsLeftToIt();
    void pageChangedOutsideIsReadAgain();
    void newNameTakenMeanwhileChangesNothing();
    void failurePartWayIsFinishedAtTheNextStart();
    void journalFinishesWhatIsLeft_data();
    void journalFinishesWhatIsLeft();
    void historyKeepsWhatTheRenameReplaced();
    void historyThatFailsNeverStopsTheRename();

private:
    QString PagesPath() const { return m_folder->path() + u"/pages/"_s; }
    void Write(const QString& name, const QByteArray& bytes) const;
    Files PagesNow() const;
    bool JournalExists() const { return QFile::exists(RenameJournal::Location()); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageRenameTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    SetProgramFolderForTesting(QDir::toNativeSeparators(m_folder->path()));
    QVERIFY(QDir().mkpath(PagesPath()));
}

void PageRenameTest::cleanup()
{
    for (const QString& name : QDir(PagesPath()).entryList(QDir::Files | QDir::Hidden))
        QFile::setPermissions(PagesPath() + name, QFile::ReadOwner | QFile::WriteOwner);
    SetProgramFolderForTesting(QString());
    m_folder.reset();
}

void PageRenameTest::Write(const QString& name, const QByteArray& bytes) const
{
    QFile file(PagesPath() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

Files PageRenameTest::PagesNow() const
{
    Files files;
    for (const QString& name : QDir(PagesPath()).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(PagesPath() + name);
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)");
    }
    return files;
}

void PageRenameTest::replacesEachLinkAndNothingElse_data()
{
    QTest::addColumn<QByteArray>("linking");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("LF") << QByteArray("See GardenNotes.\nGardenNotes\n")
                        << QByteArray("See GardenPlan.\nGardenPlan\n");
    QTest::newRow("CR LF") << QByteArray("See GardenNotes.\r\nGardenNotes\r\n\r\n")
                           << QByteArray("See GardenPlan.\r\nGardenPlan\r\n\r\n");
    QTest::newRow("mixed, CR alone too") << QByteArray("GardenNotes\rone\r\ntwo\nGardenNotes")
                                         << QByteArray("GardenPlan\rone\r\ntwo\nGardenPlan");
    QTest::newRow("words that only begin or end with the name")
        << QByteArray("GardenNotesExtra MyGardenNotes GardenNotes2 GardenNotes_x x_GardenNotes "
                      "GardenNote (GardenNotes) GardenNotes's")
        << QByteArray("GardenNotesExtra MyGardenNotes GardenNotes2 GardenNotes_x x_GardenNotes "
                      "GardenNote (GardenPlan) GardenPlan's");
    // Bytes beyond ASCII end a word; the code page's undefined ones stay too.
    QTest::newRow("bytes of the code page around it")
        << Bytes("caf\xE9GardenNotes\x81\x8D\x8F\x90\x9D\xFFGardenNotes\x00"
                 "end")
        << Bytes("caf\xE9GardenPlan\x81\x8D\x8F\x90\x9D\xFFGardenPlan\x00"
                 "end");
    QTest::newRow("the word is the whole page")
        << QByteArray("GardenNotes") << QByteArray("GardenPlan");
}

void PageRenameTest::replacesEachLinkAndNothingElse()
{
    QFETCH(QByteArray, linking);
    QFETCH(QByteArray, expected);
    // The page links to itself, in a page of CR LF lines.
    Write(Old, "Plans.\r\nBack to GardenNotes, not GardenNotesOld.\r\n");
    Write(u"Linking"_s, linking);
    Write(u"Unrelated"_s, "GardenPlanned GardenNote\n");
    Write(u"notes.txt"_s, "Not a wiki word's name; GardenNotes\n");
    const QFileInfo untouched(PagesPath() + u"Unrelated"_s);

    PageRename rename(Old, New);
    QCOMPARE(PagesNow().size(), 4);
    rename.Carry();

    const Files after = PagesNow();
    QCOMPARE(after,
        (Files { { New, "Plans.\r\nBack to GardenPlan, not GardenNotesOld.\r\n" },
            { u"Linking"_s, expected }, { u"Unrelated"_s, "GardenPlanned GardenNote\n" },
            { u"notes.txt"_s, "Not a wiki word's name; GardenPlan\n" } }));
    // A page without the word is not even written.
    QCOMPARE(QFileInfo(PagesPath() + u"Unrelated"_s).lastModified(), untouched.lastModified());
    QVERIFY(!JournalExists());

    // And back again.
    PageRename(New, Old).Carry();
    QCOMPARE(PagesNow().value(Old),
        QByteArray("Plans.\r\nBack to GardenNotes, not GardenNotesOld.\r\n"));
    QVERIFY(!PagesNow().contains(New));
}

void PageRenameTest::pageWithoutAFileHasItsLinksRenamed()
{
    Write(u"FrontPage"_s, "GardenNotes to come\n");
    PageRename rename(Old, New);
    QCOMPARE(rename.RewrittenPages(), QStringList { u"FrontPage"_s });
    rename.Carry();
    QCOMPARE(PagesNow(), (Files { { u"FrontPage"_s, "GardenPlan to come\n" } }));
}

// Pages enough for the writes to share out among threads: each still gets
// its own bytes, and a page that cannot be written is the only one left.
void PageRenameTest::manyPagesAreWrittenAtOnce()
{
    Write(Old, "The plans.");
    Files expected { { New, "The plans." } };
    for (int i = 0; i < 600; ++i) {
        const QString name = u"NotePage%1"_s.arg(QChar(u'A' + i % 26)) + u"x"_s.repeated(i / 26);
        const QByteArray before = "Note " + QByteArray::number(i)
            + (i % 3 == 0 ? " about GardenNotes.\r\n" : " about nothing.\n");
        Write(name, before);
        QByteArray after = before;
        expected.insert(name, after.replace("GardenNotes", "GardenPlan"));
    }
    PageRename rename(Old, New);
    QCOMPARE(rename.RewrittenPages().size(), 200);
    QVERIFY(QFile::setPermissions(PagesPath() + u"NotePageAxxx"_s, QFile::ReadOwner));
    expected[u"NotePageAxxx"_s] = "Note 78 about GardenNotes.\r\n";
    QVERIFY_THROWS_EXCEPTION(RenameUnfinished, rename.Carry());
    QCOMPARE(PagesNow(), expected);
    QCOMPARE(RenameJournal::Read()->pages, QStringList { u"NotePageAxxx"_s });
}

void PageRenameTest::caseOnlyRenameKeepsOneFile()
{
    // Both are wiki words and differ only in case: where file names ignore
    // case, the new name reaches the page's own file.
    Write(u"BlueBerryPie"_s, "BlueBerryPie, again");
    Write(u"Recipes"_s, "Bake a BlueBerryPie.");
    PageRename rename(u"BlueBerryPie"_s, u"BlueberryPie"_s);
    rename.Carry();
    QCOMPARE(PagesNow(),
        (Files { { u"BlueberryPie"_s, "BlueberryPie, again" },
            { u"Recipes"_s, "Bake a BlueberryPie." } }));
}

void PageRenameTest::refusalChangesNothing_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("said");

    const QString wikiWord = u"A page name must be a wiki word"_s;
    QTest::newRow("one part") << u"Gardennotes"_s << QString() << wikiWord;
    QTest::newRow("a space") << u"Garden Plan"_s << QString() << wikiWord;
    QTest::newRow("a digit") << u"GardenPlan2"_s << QString() << wikiWord;
    QTest::newRow("a letter beyond ASCII") << u"GardenPlän"_s << QString() << wikiWord;
    QTest::newRow("empty") << QString() << QString() << wikiWord;
    QTest::newRow("too long to store")
        << u"Garden"_s.repeated(60) + u"Plan"_s << QString() << u"cannot be a file name here"_s;
    QTest::newRow("another page has it")
        << u"FrontPage"_s << QString() << u"There is a page named FrontPage already"_s;
    // Where file names ignore case, BlueBerryPie reaches BlueberryPie's file.
    QTest::newRow("another page has it in another case")
        << u"BlueBerryPie"_s << u"other case"_s << u"There is a page named BlueBerryPie already"_s;
    QTest::newRow("the page is read-only")
        << New << u"read-only page"_s << u"GardenNotes cannot be renamed"_s;
    QTest::newRow("a linking page is read-only")
        << New << u"read-only link"_s << u"FrontPage cannot be changed"_s;
}

void PageRenameTest::refusalChangesNothing()
{
    QFETCH(QString, newName);
    QFETCH(QString, setup);
    QFETCH(QString, said);
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    if (setup == u"other case") {
        Write(u"BlueberryPie"_s, "taken");
        if (!QFile::exists(PagesPath() + newName))
            QSKIP("this file system keeps case: BlueBerryPie would be a page of its own");
    }
    if (setup == u"read-only page")
        QVERIFY(QFile::setPermissions(PagesPath() + Old, QFile::ReadOwner));
    if (setup == u"read-only link")
        QVERIFY(QFile::setPermissions(PagesPath() + u"FrontPage"_s, QFile::ReadOwner));
    const Files before = PagesNow();

    try {
        PageRename(Old, newName).Carry();
        QFAIL("the rename was not refused");
    } catch (const RenameRefused& refusal) {
        QVERIFY2(refusal.Description().contains(said), qPrintable(refusal.Description()));
    }
    QCOMPARE(PagesNow(), before);
    QVERIFY(!JournalExists());
}

void PageRenameTest::unreadablePageStopsTheRename()
{
    if (!UnreadableFile::Possible())
        QSKIP("this system cannot make a file that opens but cannot be read");
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    Write(u"ToolShed"_s, "Maybe GardenNotes, maybe not.");
    const Files before = PagesNow();
    {
        UnreadableFile unreadable(PagesPath() + u"ToolShed"_s);
        try {
            PageRename rename(Old, New);
            QFAIL("the rename went ahead over a page it could not read");
        } catch (const RenameRefused& refusal) {
            QVERIFY2(refusal.Description().startsWith(u"Could not read ToolShed: "_s),
                qPrintable(refusal.Description()));
        }
        QVERIFY(unreadable.Untouched());
    }
    QCOMPARE(PagesNow(), before);
    QVERIFY(!JournalExists());
}

void PageRenameTest::pageAnotherProgramIsWritingIsLeftToIt_data()
{
    QTest::addColumn<bool>("fromThePlan");
    QTest::newRow("held open when the rename is planned") << true;
    QTest::newRow("opened between the plan and the writes") << false;
}

// A program that writes a page in steps (slow_command > pages/Page) holds
// it open meanwhile: a rewrite put in the file's place would take its later
// steps away with the file replaced.
void PageRenameTest::pageAnotherProgramIsWritingIsLeftToIt()
{
    QFETCH(bool, fromThePlan);
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    Write(u"ToolShed"_s, "old text");
    const Files before = PagesNow();
    QFile writer(PagesPath() + u"ToolShed"_s);
    const auto startWriting = [&] {
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(writer.write("GardenNotes, first half; ") > 0 && writer.flush());
    };
    std::unique_ptr<PageRename> rename;
    if (fromThePlan) {
        startWriting();
        try {
            PageRename(Old, New).Carry();
            QFAIL("the rename went ahead over a page being written");
        } catch (const RenameRefused& refusal) {
            QVERIFY2(refusal.Description().startsWith(u"ToolShed cannot be changed: "_s),
                qPrintable(refusal.Description()));
        }
        Files now = before;
        now[u"ToolShed"_s] = "GardenNotes, first half; ";
        QCOMPARE(PagesNow(), now);
        QVERIFY(!JournalExists());
    } else {
        Write(u"ToolShed"_s, "GardenNotes");
        rename = std::make_unique<PageRename>(Old, New);
        startWriting();
        QVERIFY_THROWS_EXCEPTION(RenameUnfinished, rename->Carry());
        QCOMPARE(RenameJournal::Read()->pages, QStringList { u"ToolShed"_s });
    }
    // The other program's second half is in the page it wrote, and the next
    // start finishes the rename in what it wrote.
    QVERIFY(writer.write("GardenNotes, second half.") > 0);
    writer.close();
    if (fromThePlan)
        return;
    QVERIFY(FinishInterruptedRename());
    QCOMPARE(PagesNow(),
        (Files { { New, "The plans." }, { u"FrontPage"_s, "See GardenPlan." },
            { u"ToolShed"_s, "GardenPlan, first half; GardenPlan, second half." } }));
}

void PageRenameTest::pageChangedOutsideIsReadAgain()
{
    Write(Old, "The plans.");
    Write(u"Changed"_s, "GardenNotes\n");
    Write(u"Unlinked"_s, "GardenNotes\n");
    Write(u"Deleted"_s, "GardenNotes\n");
    PageRename rename(Old, New);
    // Another program, between the plan and the writes: a line added, the
    // link taken out, the page deleted.
    Write(u"Changed"_s, "GardenNotes\nand a line added meanwhile, GardenNotes\n");
    Write(u"Unlinked"_s, "no link now\n");
    QVERIFY(QFile::remove(PagesPath() + u"Deleted"_s));
    rename.Carry();
    QCOMPARE(PagesNow(),
        (Files { { New, "The plans." },
            { u"Changed"_s, "GardenPlan\nand a line added meanwhile, GardenPlan\n" },
            { u"Unlinked"_s, "no link now\n" } }));
}

void PageRenameTest::newNameTakenMeanwhileChangesNothing()
{
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    PageRename rename(Old, New);
    Write(New, "made meanwhile");
    const Files before = PagesNow();
    try {
        rename.Carry();
        QFAIL("the rename went ahead over another page");
    } catch (const RenameRefused& refusal) {
        QVERIFY2(refusal.Description().contains(u"There is a page named GardenPlan already"_s),
            qPrintable(refusal.Description()));
    }
    QCOMPARE(PagesNow(), before);
    QVERIFY(!JournalExists());
}

void PageRenameTest::failurePartWayIsFinishedAtTheNextStart()
{
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    Write(u"ToolShed"_s, "GardenNotes is in the shed.");
    PageRename rename(Old, New);
    // Made read-only after the plan: the page moves, one page changes, the
    // other cannot.
    QVERIFY(QFile::setPermissions(PagesPath() + u"ToolShed"_s, QFile::ReadOwner));
    try {
        rename.Carry();
        QFAIL("a page that cannot be written was changed");
    } catch (const RenameUnfinished& unfinished) {
        QVERIFY2(
            unfinished.Description().startsWith(u"The links in ToolShed still name GardenNotes"_s),
            qPrintable(unfinished.Description()));
    }
    QCOMPARE(PagesNow(),
        (Files { { New, "The plans." }, { u"FrontPage"_s, "See GardenPlan." },
            { u"ToolShed"_s, "GardenNotes is in the shed." } }));
    const std::optional<RenameJournal> journal = RenameJournal::Read();
    QVERIFY(journal);
    QCOMPARE(journal->pages, QStringList { u"ToolShed"_s });

    // Still read-only at the next start: the journal keeps it for the next.
    QVERIFY_THROWS_EXCEPTION(RenameUnfinished, FinishInterruptedRename());
    QVERIFY(JournalExists());
    QVERIFY(
        QFile::setPermissions(PagesPath() + u"ToolShed"_s, QFile::ReadOwner | QFile::WriteOwner));
    const std::optional<FinishedRename> finished = FinishInterruptedRename();
    QVERIFY(finished);
    QCOMPARE(finished->oldName, Old);
    QCOMPARE(finished->newName, New);
    QCOMPARE(PagesNow().value(u"ToolShed"_s), QByteArray("GardenPlan is in the shed."));
    QVERIFY(!JournalExists());
    QVERIFY(!FinishInterruptedRename());
}

void PageRenameTest::journalFinishesWhatIsLeft_data()
{
    QTest::addColumn<QString>("pageFile");
    QTest::addColumn<bool>("newNameTaken");
    QTest::addColumn<bool>("finishes");

    QTest::newRow("killed before the page moved") << Old << false << true;
    QTest::newRow("killed after the page moved") << New << false << true;
    // A rename that only changes the case goes through a name of its own.
    QTest::newRow("killed between the two steps of a new case")
        << u"~quillory-rename~GardenPlan"_s << false << true;
    // The move never happened, so no link changed: the rename is dropped.
    QTest::newRow("another file took the new name first") << Old << true << false;
}

void PageRenameTest::journalFinishesWhatIsLeft()
{
    QFETCH(QString, pageFile);
    QFETCH(bool, newNameTaken);
    QFETCH(bool, finishes);
    Write(pageFile, "Self: GardenNotes.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    Write(u"Done"_s, "Already GardenPlan.");
    if (newNameTaken)
        Write(New, "another page");
    RenameJournal { Old, New, true, { New, u"FrontPage"_s, u"Done"_s } }.Write();
    const Files before = PagesNow();

    const std::optional<FinishedRename> finished = FinishInterruptedRename();
    QCOMPARE(bool(finished), finishes);
    if (finishes) {
        QCOMPARE(PagesNow(),
            (Files { { New, "Self: GardenPlan." }, { u"FrontPage"_s, "See GardenPlan." },
                { u"Done"_s, "Already GardenPlan." } }));
    } else {
        QCOMPARE(PagesNow(), before);
    }
    QVERIFY(!JournalExists());
}

// The history of the pages has each rewritten page as it was before, another
// program's text that the rename replaced too, and the renamed page takes its
// versions to its new name.
void PageRenameTest::historyKeepsWhatTheRenameReplaced()
{
    const QString store = PageHistory::Beside(m_folder->path());
    PageHistory(store).Keep({ "GardenNotes", "Earlier.", VersionReason::Typing, 1'000 });
    Write(Old, "Self: GardenNotes.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    Write(u"ToolShed"_s, "GardenNotes in the shed.");
    Write(u"Unrelated"_s, "Nothing here.");
    PageRename rename(Old, New);
    Write(u"ToolShed"_s, "GardenNotes in the shed, written meanwhile.");
    rename.Carry();
    QVERIFY2(rename.HistoryTrouble().isEmpty(), qPrintable(rename.HistoryTrouble()));

    PageHistory history(store);
    const auto kept = [&history](const QByteArray& page) {
        QByteArrayList texts;
        for (const PageVersion& version : history.Versions(page)) {
            QByteArray text = history.Bytes(version.content);
            if (version.reason == VersionReason::Rename)
                text.prepend("renamed: ");
            texts.prepend(text);
        }
        return texts;
    };
    QCOMPARE(kept("GardenNotes"), QByteArrayList());
    QCOMPARE(kept("GardenPlan"), (QByteArrayList { "Earlier.", "renamed: Self: GardenNotes." }));
    QCOMPARE(kept("FrontPage"), QByteArrayList { "renamed: See GardenNotes." });
    QCOMPARE(kept("ToolShed"),
        (QByteArrayList { "renamed: GardenNotes in the shed.",
            "renamed: GardenNotes in the shed, written meanwhile." }));
    QCOMPARE(kept("Unrelated"), QByteArrayList());
}

void PageRenameTest::historyThatFailsNeverStopsTheRename()
{
    // A folder where the store's file would be: it can be neither opened
    // nor made.
    QVERIFY(QDir().mkpath(PageHistory::Beside(m_folder->path())));
    Write(Old, "The plans.");
    Write(u"FrontPage"_s, "See GardenNotes.");
    PageRename rename(Old, New);
    rename.Carry();
    QVERIFY(!rename.HistoryTrouble().isEmpty());
    QCOMPARE(PagesNow(), (Files { { New, "The plans." }, { u"FrontPage"_s, "See GardenPlan." } }));
    QVERIFY(!JournalExists());
}

QTEST_GUILESS_MAIN(PageRenameTest)
#include "page_rename_test.moc"
