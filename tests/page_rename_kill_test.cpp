// A rename killed at each of its steps: a child process carries the rename
// out and is killed with SIGKILL just before or just after its n-th change of
// a file (the link routes the program's renames and unlinks through the
// test, and every change the rename makes, of a page or of its journal, is
// one of them). Each page must then be whole, as it was or as the rename
// makes it, and the next start must finish the rename and open the page
// under its new name: the name the program stores for that is stored while
// the journal still stands.

#include "store/page_rename.h"

#include "platform/file_system.h"
#include "platform/program_folder.h"
#include "platform/unfinished_writes.h"
#include "store/rename_journal.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern "C" {
int __real_rename(const char* from, const char* to);
int __real_renameat2(
    int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int __real_unlink(const char* path);
}

namespace {

// In the child: the change of a file to be killed at (from 1; 0 for none),
// and whether before it is made or after.
// The pages are written on several threads.
int KillAt = 0;
bool KillBefore = false;
std::atomic<int> Changes = 0;

template <typename Change> int Counted(Change change)
{
    const bool last = KillAt != 0 && ++Changes == KillAt;
    if (last && KillBefore)
        raise(SIGKILL);
    const int result = change();
    if (last)
        raise(SIGKILL);
    return result;
}

} // namespace

extern "C" int __wrap_rename(const char* from, const char* to)
{
    return Counted([&] { return __real_rename(from, to); });
}

extern "C" int __wrap_renameat2(
    int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return Counted([&] { return __real_renameat2(fromFolder, from, toFolder, to, flags); });
}

extern "C" int __wrap_unlink(const char* path)
{
    return Counted([&] { return __real_unlink(path); });
}

namespace {

using Files = QMap<QString, QByteArray>;

const QString Old = u"GardenNotes"_s;
const QString New = u"GardenPlan"_s;

// The wiki before the rename, and after it.
const Files Before = {
    { Old, "Self: GardenNotes.\r\n" },
    { u"FrontPage"_s, "See GardenNotes.\n" },
    { u"ToolShed"_s, "GardenNotes\rGardenNotesExtra\r" },
    { u"Recipes"_s, "caf\xE9 GardenNotes\xA0" },
    { u"Unrelated"_s, "Nothing here." },
};
const Files After = {
    { New, "Self: GardenPlan.\r\n" },
    { u"FrontPage"_s, "See GardenPlan.\n" },
    { u"ToolShed"_s, "GardenPlan\rGardenNotesExtra\r" },
    { u"Recipes"_s, "caf\xE9 GardenPlan\xA0" },
    { u"Unrelated"_s, "Nothing here." },
};

} // namespace

class PageRenameKillTest : public QObject {
    Q_OBJECT

private slots:
    void killAtEachStepIsFinishedAtTheNextStart_data();
    void killAtEachStepIsFinishedAtTheNextStart();
};

void PageRenameKillTest::killAtEachStepIsFinishedAtTheNextStart_data()
{
    QTest::addColumn<bool>("before");
    QTest::newRow("killed just before each change") << true;
    QTest::newRow("killed just after each change") << false;
}

void PageRenameKillTest::killAtEachStepIsFinishedAtTheNextStart()
{
    QFETCH(bool, before);
    int kills = 0;
    for (int step = 1;; ++step) {
        // A folder of its own for each run, so that every start is a first
        // start there.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SetProgramFolderForTesting(folder.path());
        const QString pages = folder.path() + u"/pages/"_s;
        QVERIFY(QDir().mkpath(pages));
        for (auto page = Before.cbegin(); page != Before.cend(); ++page) {
            QFile file(pages + page.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(page.value()), page.value().size());
        }
        const auto now = [&pages] {
            Files files;
            for (const QString& name : QDir(pages).entryList(QDir::Files | QDir::Hidden)) {
                QFile file(pages + name);
                files.insert(
                    name, file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)");
            }
            return files;
        };

        // Where the child stores the page to open at the next start, as the
        // window stores the page shown: a write in place, which is no change
        // the test counts.
        const QString storedPage = folder.path() + u"/stored-page"_s;
        const auto stored = [&storedPage] {
            QFile file(storedPage);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : Old;
        };

        std::fflush(nullptr);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            KillAt = step;
            KillBefore = before;
            try {
                PageRename(Old, New).Carry([&storedPage] {
                    QFile file(storedPage);
                    if (!file.open(QIODevice::WriteOnly) || file.write(New.toUtf8()) != New.size()
                        || !file.flush())
                        _exit(3);
                });
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            // Fewer changes than step: the rename ran to its end.
            QCOMPARE(WEXITSTATUS(status), 0);
            QCOMPARE(now(), After);
            QVERIFY(!QFile::exists(RenameJournal::Location()));
            QCOMPARE(stored(), New);
            break;
        }
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;

        // Every page whole: as it was, or as the rename makes it, under one
        // name; a save's temporary file may be left beside them.
        const Files killed = now();
        QVERIFY(killed.contains(Old) != killed.contains(New));
        for (auto page = killed.cbegin(); page != killed.cend(); ++page) {
            if (IsSaveFileName(page.key()))
                continue;
            const QString was = page.key() == New ? Old : page.key();
            QVERIFY2(page.value() == Before.value(was) || page.value() == After.value(page.key()),
                qPrintable(u"step %1: %2"_s.arg(step).arg(page.key())));
        }

        // The next start, which clears what the kill left of a save as the
        // page's writer does when it starts, and opens the stored page, or the
        // new name of a stored page whose rename it finished. Killed before
        // its journal was in place, the rename never began.
        const bool began = !(step == 1 && before);
        FileSystemObject().RemoveUnfinishedSaves(pages);
        const std::optional<FinishedRename> finished = FinishInterruptedRename();
        QCOMPARE(now(), began ? After : Before);
        QVERIFY(!QFile::exists(RenameJournal::Location()));
        const QString opened
            = finished && finished->oldName == stored() ? finished->newName : stored();
        QVERIFY2(opened == (began ? New : Old),
            qPrintable(u"step %1: opens %2"_s.arg(step).arg(opened)));
        SetProgramFolderForTesting(QString());
    }
    SetProgramFolderForTesting(QString());
    // The journal twice, the move and its note for the other windows, four
    // pages (each swapped into place, then the file it replaced removed) and
    // the journal's removal.
    QCOMPARE(kills, 13);
}

QTEST_GUILESS_MAIN(PageRenameKillTest)
#include "page_rename_kill_test.moc"
