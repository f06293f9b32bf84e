#include "store/page.h"

#include "platform/code_page.h"
#include "platform/file_changes.h"
#include "platform/file_name.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/unfinished_writes.h"
#include "store/page_history.h"

#include "forked_child.h"
#include "store_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString Placeholder = u"This page has not been created. Type some text here."_s;

using FileContent = std::optional<QByteArray>;

struct ExpectedMatch {
    qint32 firstIndex;
    qint32 length;
    QString value;
    bool operator==(const ExpectedMatch&) const = default;
};
using ExpectedMatches = QList<ExpectedMatch>;

char* toString(const ExpectedMatch& match)
{
    return QTest::toString(
        u"(%1, %2, %3)"_s.arg(match.firstIndex).arg(match.length).arg(match.value));
}

ExpectedMatches MatchesOf(const MatchList& list)
{
    ExpectedMatches matches;
    for (const Match& match : list)
        matches.append({ match.FirstIndex(), match.Length(), match.Value() });
    return matches;
}

int ChildFailure(const char* what)
{
    std::fprintf(stderr, "child: %s\n", what);
    return 2;
}

// Run once by the next save that puts its temporary file in the page's
// place, just before it: where another window's save can come.
std::function<void()> AtPlacing;

// Runs AtPlacing when from is a save's temporary file.
void Placing(const char* from)
{
    if (AtPlacing && IsSaveFileName(QFileInfo(QFile::decodeName(from)).fileName()))
        std::exchange(AtPlacing, nullptr)();
}

} // namespace

// Stand in front of the system's rename and renameat2, by which a save puts
// its new file in place.
extern "C" int rename(const char* from, const char* to)
{
    Placing(from);
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat2(
    int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    Placing(from);
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromFolder, from, toFolder, to, flags);
}

Q_DECLARE_METATYPE(FileContent)
Q_DECLARE_METATYPE(ExpectedMatches)

class PageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadsFile_data();
    void loadsFile();
    void savesText_data();
    void savesText();
    void reloadShowsOutsideChange();
    void bytesReadAndWriteBackUnchanged();
    void saveFailureKeepsOldPage_data();
    void saveFailureKeepsOldPage();
    void keepsPermissions_data();
    void keepsPermissions();
    void invalidNameIsNeverAPath_data();
    void invalidNameIsNeverAPath();
    void fullDiskKeepsOldPage_data();
    void fullDiskKeepsOldPage();
    void killDuringSavesLeavesWholePages_data();
    void killDuringSavesLeavesWholePages();
    void unreadablePageKeepsThePreviousOne();
    void saveRefusesAVersionItDidNotSee_data();
    void saveRefusesAVersionItDidNotSee();
    void savesOfOneVersionThatMeetAreNotBothTaken_data();
    void savesOfOneVersionThatMeetAreNotBothTaken();
    void rewriteThatKeepsTheTimesIsSeen_data();
    void rewriteThatKeepsTheTimesIsSeen();
    void savesReadTheFileOnlyWhereNoChangeIsTold_data();
    void savesReadTheFileOnlyWhereNoChangeIsTold();
    void changeThatChangesNothingIsNoChange_data();
    void changeThatChangesNothingIsNoChange();
    void rewriteWithinTheSecondIsSeen();
    void linkedPageSavesWhereItLeads();
    void unopenablePageIsNeverOverwritten_data();
    void unopenablePageIsNeverOverwritten();
    void watchPathsNameFolderAndFile_data();
    void watchPathsNameFolderAndFile();

    void wikiWords_data();
    void wikiWords();
    void wikiWord_data();
    void wikiWord();
    void wikiWordsAgreeWithEcmaScript();
    void matchListsTakeMatchesAddedByHand_data();
    void matchListsTakeMatchesAddedByHand();

    void backlinks_data();
    void backlinks();
    void backlinksFollowFolderListing();
    void backlinksReadRegularFilesOnly();
    void backlinksWithoutPagesFolderFail();
    void backlinksReachEveryFileName();
    void backlinksOnManyFilesKeepListingOrder();
    void backlinksRaiseTheFirstFailureInOrder();
    void wikiWordsFollowAnEditingSession();

private:
    QString PagesPath() const { return m_folder->path() + u"/pages/"_s; }
    void WriteFile(const QString& name, const QByteArray& content) const;
    // Writes the file when there is content, and leaves the pages folder
    // without it when there is none. False when the folder cannot be made.
    bool WriteFileOrNone(const QString& name, const FileContent& content) const;
    FileContent ReadFile(const QString& name) const;
    QByteArray PagePath(const QByteArray& name) const
    {
        return QFile::encodeName(PagesPath()) + name;
    }
    QStringList TemporaryFiles() const;
    static bool RewriteInPlace(const QByteArray& path, const QByteArray& content);

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    SetProgramFolderForTesting(m_folder->path());
}

void PageTest::cleanup()
{
    SetProgramFolderForTesting(QString());
    m_folder.reset();
}

void PageTest::WriteFile(const QString& name, const QByteArray& content) const
{
    QDir().mkpath(PagesPath());
    QFile file(PagesPath() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

bool PageTest::WriteFileOrNone(const QString& name, const FileContent& content) const
{
    if (!content)
        return QDir().mkpath(PagesPath());
    WriteFile(name, *content);
    return !QTest::currentTestFailed();
}

FileContent PageTest::ReadFile(const QString& name) const
{
    QFile file(PagesPath() + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList PageTest::TemporaryFiles() const
{
    return QDir(PagesPath()).entryList({ u"*quillory-save-*"_s }, QDir::AllEntries | QDir::Hidden);
}

void PageTest::loadsFile_data()
{
    QTest::addColumn<FileContent>("file");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing file gives the placeholder") << FileContent() << Placeholder;
    QTest::newRow("empty file is an empty page") << FileContent("") << QString();
    QTest::newRow("line breaks read byte for byte")
        << FileContent("one\r\ntwo\nthree\r\n\n") << u"one\r\ntwo\nthree\r\n\n"_s;
    QTest::newRow("bytes decode through the code page")
        << FileContent("caf\xE9 \x80 \x93quoted\x94") << u"café € “quoted”"_s;
}

void PageTest::loadsFile()
{
    QFETCH(FileContent, file);
    QFETCH(QString, text);
    if (file)
        WriteFile(u"FrontPage"_s, *file);

    Page page;
    page.SetName(u"FrontPage"_s);

    QCOMPARE(page.GetName(), u"FrontPage"_s);
    QCOMPARE(page.GetText(), text);
    // Loading writes nothing: a missing page stays missing, and no pages
    // folder is made for it.
    QCOMPARE(ReadFile(u"FrontPage"_s), file);
    QCOMPARE(QDir(PagesPath()).exists(), file.has_value());
}

void PageTest::savesText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<FileContent>("file");

    QTest::newRow("text is written as it stands")
        << u"Hello FrontPage"_s << FileContent("Hello FrontPage");
    QTest::newRow("line breaks kept, none added") << u"a\r\nb\n\n"_s << FileContent("a\r\nb\n\n");
    QTest::newRow("delete leaves no file") << u"delete"_s << FileContent();
    QTest::newRow("empty text leaves no file") << QString() << FileContent();
    QTest::newRow("Delete with a capital is saved") << u"Delete"_s << FileContent("Delete");
    QTest::newRow("delete with a line break is saved") << u"delete\n"_s << FileContent("delete\n");
    QTest::newRow("delete after a space is saved") << u" delete"_s << FileContent(" delete");
    QTest::newRow("placeholder is saved as text")
        << Placeholder << FileContent(Placeholder.toLatin1());
    QTest::newRow("code page characters are single bytes")
        << u"€ café"_s << FileContent("\x80 caf\xE9");
}

void PageTest::savesText()
{
    QFETCH(QString, text);
    QFETCH(FileContent, file);

    // Once onto a page that has no pages folder yet, once over an old file.
    for (const bool existing : { false, true }) {
        if (existing)
            WriteFile(u"FrontPage"_s, "an older and longer text than any row has");
        Page page;
        page.SetName(u"FrontPage"_s);
        page.SetText(text);

        QCOMPARE(page.GetText(), text);
        QVERIFY(QDir(PagesPath()).exists());
        QCOMPARE(ReadFile(u"FrontPage"_s), file);
        QCOMPARE(TemporaryFiles(), QStringList());

        page.SetName(u"FrontPage"_s);
        QCOMPARE(page.GetText(), file ? text : Placeholder);
    }
}

void PageTest::reloadShowsOutsideChange()
{
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"mine"_s);
    WriteFile(u"FrontPage"_s, "changed by another program");

    page.SetName(u"FrontPage"_s);

    QCOMPARE(page.GetText(), u"changed by another program"_s);
}

void PageTest::bytesReadAndWriteBackUnchanged()
{
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(char(byte));
    WriteFile(u"Binary"_s, everyByte + everyByte);

    Page page;
    page.SetName(u"Binary"_s);
    QCOMPARE(page.GetText().size(), 512);
    page.SetText(page.GetText());

    QCOMPARE(ReadFile(u"Binary"_s), FileContent(everyByte + everyByte));
}

void PageTest::saveFailureKeepsOldPage_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    QTest::newRow("Greek letter") << u"page"_s << u"the end is Ω"_s
                                  << u"The character U+03A9 \"Ω\" cannot"_s;
    QTest::newRow("CJK character") << u"page"_s << u"中文"_s << u"U+4E2D \"中\""_s;
    QTest::newRow("emoji outside the BMP") << u"page"_s << u"ok 😀"_s << u"U+1F600 \"😀\""_s;
    QTest::newRow("read-only page, new text")
        << u"read-only"_s << u"new"_s << u"Permission denied"_s;
    QTest::newRow("read-only page, delete")
        << u"read-only"_s << u"delete"_s << u"Permission denied"_s;
    QTest::newRow("read-only page, empty text")
        << u"read-only"_s << QString() << u"Permission denied"_s;
    QTest::newRow("pages is a file") << u"pages is a file"_s << u"new"_s << u"File exists"_s;
    QTest::newRow("program folder is missing")
        << u"missing program folder"_s << u"new"_s << u"No such file or directory"_s;
    QTest::newRow("page file is a folder") << u"folder"_s << u"new"_s << u"Is a directory"_s;
}

void PageTest::saveFailureKeepsOldPage()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(QString, description);

    const QByteArray old = "the old text, whole";
    if (setup == u"page" || setup == u"read-only")
        WriteFile(u"FrontPage"_s, old);
    if (setup == u"read-only")
        QVERIFY(QFile::setPermissions(
            PagesPath() + u"FrontPage"_s, QFile::ReadOwner | QFile::ReadGroup));
    if (setup == u"pages is a file") {
        QFile pages(m_folder->path() + u"/pages"_s);
        QVERIFY(pages.open(QIODevice::WriteOnly));
    }
    if (setup == u"missing program folder")
        SetProgramFolderForTesting(m_folder->path() + u"/gone"_s);
    if (setup == u"folder")
        QVERIFY(QDir().mkpath(PagesPath() + u"FrontPage"_s));

    Page page;
    page.SetName(u"FrontPage"_s);
    try {
        page.SetText(text);
        QFAIL("the save did not fail");
    } catch (const PlatformError& error) {
        QVERIFY2(error.Description().contains(description), qPrintable(error.Description()));
        QVERIFY2(error.Path().endsWith(u"FrontPage"_s) || error.Path().endsWith(u"pages/"_s),
            qPrintable(error.Path()));
    }

    QCOMPARE(page.GetText(), text);
    if (setup == u"page" || setup == u"read-only")
        QCOMPARE(ReadFile(u"FrontPage"_s), FileContent(old));
    if (QDir(PagesPath()).exists())
        QCOMPARE(TemporaryFiles(), QStringList());
}

void PageTest::keepsPermissions_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("owner only") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("everyone may write") << 0666;
}

void PageTest::keepsPermissions()
{
    QFETCH(int, mode);
    WriteFile(u"FrontPage"_s, "old");
    const QByteArray path = QFile::encodeName(PagesPath() + u"FrontPage"_s);
    QCOMPARE(chmod(path.constData(), mode_t(mode)), 0);

    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"new"_s);

    struct stat status;
    QCOMPARE(stat(path.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("new"));
}

void PageTest::invalidNameIsNeverAPath_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("parent folder") << u"../Outside"_s;
    QTest::newRow("subfolder") << u"Sub/Inner"_s;
    QTest::newRow("dot") << u"."_s;
    QTest::newRow("dot dot") << u".."_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("NUL") << u"Front\0Page"_s;
    QTest::newRow("save's file") << u"~syncthing~quillory-save-0123456789abcdef.tmp"_s;
    QTest::newRow("earlier versions' save's file") << u".quillory-save-0123456789abcdef"_s;
    QTest::newRow("sync tool's copy in progress") << u".syncthing.FrontPage.tmp"_s;
    // Escapes stand for bytes of names that are no UTF-8; these two spell
    // the UTF-8 of "é", a name that reads back as "é", not as them.
    QTest::newRow("escapes that spell UTF-8") << u"Caf\uF7C3\uF7A9"_s;
    QTest::newRow("lone surrogate") << QString(u"Caf"_s + QChar(0xD800));
}

void PageTest::invalidNameIsNeverAPath()
{
    QFETCH(QString, name);
    QFile outside(m_folder->path() + u"/Outside"_s);
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("not a page");
    outside.close();
    QVERIFY(QDir().mkpath(PagesPath() + u"Sub"_s));
    WriteFile(u"Sub/Inner"_s, "inside a subfolder");
    WriteFile(u".quillory-save-0123456789abcdef"_s, "a save in progress");
    WriteFile(u".syncthing.FrontPage.tmp"_s, "a copy in progress");

    Page page;
    page.SetName(name);
    QCOMPARE(page.GetText(), Placeholder);

    for (const QString& text : { u"new"_s, u"delete"_s, QString() }) {
        try {
            page.SetText(text);
            QFAIL("the save did not fail");
        } catch (const PlatformError& error) {
            QCOMPARE(error.Description(), u'"' + name + u"\" is not a valid page name"_s);
            if (!name.contains(QChar(0)) && !name.contains(QChar(0xD800)))
                QCOMPARE(QString::fromUtf8(error.what()), error.Description());
        }
    }

    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), QByteArray("not a page"));
    QCOMPARE(ReadFile(u"Sub/Inner"_s), FileContent("inside a subfolder"));
    QCOMPARE(ReadFile(u".quillory-save-0123456789abcdef"_s), FileContent("a save in progress"));
    QCOMPARE(ReadFile(u".syncthing.FrontPage.tmp"_s), FileContent("a copy in progress"));
}

void PageTest::fullDiskKeepsOldPage_data()
{
    QTest::addColumn<bool>("smallFileSystem");

    QTest::newRow("file size limit") << false;
    QTest::newRow("full file system") << true;
}

void PageTest::fullDiskKeepsOldPage()
{
    QFETCH(bool, smallFileSystem);
    const QByteArray old(20'000, 'o');
    const QString big(400'000, u'n');

    const int code = RunInChild([&]() -> int {
        if (smallFileSystem) {
            // A file system of its own, in a mount namespace of its own, so
            // that nothing is left mounted whatever becomes of the child.
            const QByteArray mountPoint = QFile::encodeName(m_folder->path());
            if (unshare(CLONE_NEWNS) != 0
                || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=128k") != 0)
                return ChildSkips;
        } else {
            // The program does not ignore the signal itself: the file
            // layer must see to it.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit { 100'000, 100'000 };
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return ChildSkips;
        }
        Page page;
        page.SetName(u"FrontPage"_s);
        page.SetText(QString::fromLatin1(old));
        try {
            page.SetText(big);
            return ChildFailure("the save did not fail");
        } catch (const PlatformError& error) {
            const QString expected
                = smallFileSystem ? u"No space left on device"_s : u"File too large"_s;
            if (error.Description() != expected)
                return ChildFailure(qPrintable(error.Description()));
        }
        if (ReadFile(u"FrontPage"_s) != FileContent(old))
            return ChildFailure("the old page is not whole");
        if (!TemporaryFiles().isEmpty())
            return ChildFailure("a temporary file was left");
        page.SetName(u"FrontPage"_s);
        return page.GetText() == QString::fromLatin1(old) ? 0
                                                          : ChildFailure("reloaded text differs");
    });

    if (code == ChildSkips)
        QSKIP("this machine allows no such limit (a small file system needs root)");
    QCOMPARE(code, 0);
}

void PageTest::killDuringSavesLeavesWholePages_data()
{
    QTest::addColumn<bool>("writer");
    QTest::addColumn<bool>("history");
    QTest::newRow("saved on the calling thread") << false << false;
    QTest::newRow("saved by the page's writer") << true << false;
    // Every text replaces most of the one before: the writer keeps a
    // version in the history before nearly every save.
    QTest::newRow("saved by the page's writer, with a history") << true << true;
}

void PageTest::killDuringSavesLeavesWholePages()
{
    QFETCH(bool, writer);
    QFETCH(bool, history);
    const QString store = PageHistory::Beside(m_folder->path());
    // Each text is one whole version: any mix or cut of them is a torn page.
    const QList<QByteArray> versions = { "MarkerPage " + QByteArray(1'500'000, 'a'),
        "MarkerPage " + QByteArray(1'000'000, 'b'), "MarkerPage " + QByteArray(2'000'000, 'c') };
    const QStringList names = { u"PageOne"_s, u"PageTwo"_s, u"PageThree"_s };
    for (const QString& name : names)
        WriteFile(name, versions[0]);

    QRandomGenerator random(20240601);
    int leftovers = 0;
    int versionsKept = 0;
    for (int round = 0; round < 15; ++round) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            Page page;
            if (history)
                page.KeepHistory(store);
            if (writer)
                page.SaveInBackground([] {});
            for (int save = 0;; ++save) {
                page.SetName(names[save % names.size()]);
                // With the writer, the kill also comes while texts wait and
                // while a newer one takes the place of one that waits.
                for (int text = 0; text < (writer ? 3 : 1); ++text)
                    page.SetText(
                        QString::fromLatin1(versions[(save + round + text) % versions.size()]));
                while (page.TakeSaveReport()) { }
            }
        }
        // With a history, the first version of a run takes its moment before
        // the saves begin: the kills come later, to fall among both.
        usleep(
            useconds_t(history ? random.bounded(30'000, 400'000) : random.bounded(1'000, 40'000)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        for (const QString& name : names) {
            const FileContent content = ReadFile(name);
            QVERIFY2(content && versions.contains(*content),
                qPrintable(u"%1 is torn after round %2"_s.arg(name).arg(round)));
        }
        // Unfinished saves hold the word too; none of them counts as a page.
        Page marker;
        marker.SetName(u"MarkerPage"_s);
        PageNames found = marker.Backlinks();
        found.sort();
        QCOMPARE(found, (PageNames { u"PageOne"_s, u"PageThree"_s, u"PageTwo"_s }));
        leftovers += TemporaryFiles().size();
        // A kill that came early finds no store yet.
        if (!history || !QFileInfo::exists(store))
            continue;
        // The store is whole, and every version in it is one of the texts.
        QCOMPARE(IntegrityOf(store), u"ok"_s);
        PageHistory kept(store);
        for (const QString& name : names) {
            for (const PageVersion& version : kept.Versions(name.toUtf8()))
                QVERIFY(versions.contains(kept.Bytes(version.content)));
        }
        versionsKept = int(kept.Versions("PageOne").size());
    }
    qInfo("%d unfinished saves were left by the kills", leftovers);
    if (history) {
        qInfo("%d versions of PageOne were kept", versionsKept);
        QVERIFY(versionsKept > 0);
    }

    // The first save of this run into the folder clears what the kills left.
    Page page;
    page.SetName(names[0]);
    page.SetText(u"done"_s);
    QCOMPARE(TemporaryFiles(), QStringList());
}

void PageTest::wikiWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ExpectedMatches>("matches");

    const auto one = [](qint32 at, const QString& word) {
        return ExpectedMatches { { at, qint32(word.size()), word } };
    };
    QTest::newRow("two parts") << u"FrontPage"_s << one(0, u"FrontPage"_s);
    QTest::newRow("last part longer") << u"FrontPages"_s << one(0, u"FrontPages"_s);
    QTest::newRow("three parts") << u"AbcWordAbc"_s << one(0, u"AbcWordAbc"_s);
    QTest::newRow("shortest form") << u"GoTo"_s << one(0, u"GoTo"_s);
    QTest::newRow("one part") << u"Frontpage"_s << ExpectedMatches();
    QTest::newRow("two capitals in a row") << u"ABCWord"_s << ExpectedMatches();
    QTest::newRow("small first letter") << u"camelCase"_s << ExpectedMatches();
    QTest::newRow("last part without small letters") << u"FrontPageX"_s << ExpectedMatches();
    QTest::newRow("digit joined") << u"FrontPage2"_s << ExpectedMatches();
    QTest::newRow("underscore joined") << u"Front_Page"_s << ExpectedMatches();
    QTest::newRow("digit before") << u"2FrontPage"_s << ExpectedMatches();
    QTest::newRow("in parentheses") << u"(FrontPage)"_s << one(1, u"FrontPage"_s);
    QTest::newRow("apostrophe s") << u"FrontPage's"_s << one(0, u"FrontPage"_s);
    QTest::newRow("joined by a hyphen")
        << u"FrontPage-BackPage"_s
        << ExpectedMatches { { 0, 9, u"FrontPage"_s }, { 10, 8, u"BackPage"_s } };
    QTest::newRow("accented letter ends a word") << u"TheCaféPage"_s << one(0, u"TheCaf"_s);
    QTest::newRow("two lines") << u"FrontPage\r\nBackPage"_s
                               << ExpectedMatches { { 0, 9, u"FrontPage"_s },
                                      { 11, 8, u"BackPage"_s } };
    QTest::newRow("line break at the end") << u"FrontPage\n"_s << one(0, u"FrontPage"_s);
    QTest::newRow("offsets count UTF-16 units") << u"😀 FrontPage"_s << one(3, u"FrontPage"_s);
    QTest::newRow("empty text") << QString() << ExpectedMatches();
}

void PageTest::wikiWords()
{
    QFETCH(QString, text);
    QFETCH(ExpectedMatches, matches);
    Page page;
    page.SetName(u"FrontPage"_s);
    try {
        page.SetText(text);
    } catch (const PlatformError&) {
        // The code page holds no emoji; the text stays in memory all the
        // same, as the editor's does.
    }

    QCOMPARE(MatchesOf(page.WikiWords()), matches);
}

void PageTest::wikiWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wikiWord");

    QTest::newRow("wiki word") << u"FrontPage"_s << true;
    QTest::newRow("shortest form") << u"GoTo"_s << true;
    QTest::newRow("one part") << u"Frontpage"_s << false;
    QTest::newRow("space before") << u" FrontPage"_s << false;
    QTest::newRow("space after") << u"FrontPage "_s << false;
    QTest::newRow("line break after") << u"FrontPage\n"_s << false;
    QTest::newRow("line break before") << u"\nFrontPage"_s << false;
    QTest::newRow("accented letter") << u"TheCaféPage"_s << false;
    QTest::newRow("two wiki words") << u"FrontPage BackPage"_s << false;
    QTest::newRow("empty text") << QString() << false;
}

void PageTest::wikiWord()
{
    QFETCH(QString, text);
    QFETCH(bool, wikiWord);

    QCOMPARE(Page().WikiWord(text), wikiWord);
}

void PageTest::wikiWordsAgreeWithEcmaScript()
{
    // The reference: the two patterns in ECMAScript mode over single-byte
    // text, the accented letter as its Latin-1 byte (no word character).
    const std::regex search("\\b[A-Z][a-z]+([A-Z][a-z]+)+\\b", std::regex::ECMAScript);
    const std::regex whole("^[A-Z][a-z]+([A-Z][a-z]+)+$", std::regex::ECMAScript);
    const QString alphabet = u"ABZabz09_é \n\r.-'"_s;
    const QString wordAlphabet = u"ABab"_s;

    QRandomGenerator random(1789);
    Page page;
    page.SetName(u"RandomPage"_s);
    for (int round = 0; round < 4000; ++round) {
        const QString& letters = round % 2 ? alphabet : wordAlphabet;
        QString text;
        const int length = int(random.bounded(0, round % 2 ? 60 : 10));
        for (int i = 0; i < length; ++i)
            text += letters[random.bounded(int(letters.size()))];
        const std::string bytes = text.toLatin1().toStdString();

        ExpectedMatches expected;
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), search);
             it != std::sregex_iterator(); ++it)
            expected.append(
                { qint32(it->position()), qint32(it->length()), QString::fromLatin1(it->str()) });

        page.SetText(text);
        QCOMPARE(MatchesOf(page.WikiWords()), expected);
        QCOMPARE(page.WikiWord(text), std::regex_search(bytes, whole));
    }
}

void PageTest::matchListsTakeMatchesAddedByHand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ExpectedMatches>("added");
    QTest::addColumn<ExpectedMatches>("expected");

    const ExpectedMatches byHand = { { 12, 4, u"GoTo"_s }, { 0, 3, u"abc"_s }, { 0, 3, u"xyz"_s } };
    QTest::newRow("to an empty list, in the order added") << QString() << byHand << byHand;
    QTest::newRow("after found matches, which keep their words")
        << u"FrontPage and SandBox"_s << byHand
        << ExpectedMatches { { 0, 9, u"FrontPage"_s }, { 14, 7, u"SandBox"_s } } + byHand;
    QTest::newRow("none added") << u"FrontPage and SandBox"_s << ExpectedMatches()
                                << ExpectedMatches { { 0, 9, u"FrontPage"_s },
                                       { 14, 7, u"SandBox"_s } };
}

// A list that shows links for a text the page never scanned is made match by
// match, with words that need not come from one text.
void PageTest::matchListsTakeMatchesAddedByHand()
{
    QFETCH(QString, text);
    QFETCH(ExpectedMatches, added);
    QFETCH(ExpectedMatches, expected);

    MatchList list = WikiWordsIn(text);
    for (const ExpectedMatch& match : added)
        list.emplace_back(match.firstIndex, match.length, match.value);
    QCOMPARE(MatchesOf(list), expected);
    QCOMPARE(list.size(), size_t(expected.size()));
    if (!list.empty()) {
        QCOMPARE(MatchesOf({ list.front(), list.back() }),
            (ExpectedMatches { expected.front(), expected.back() }));
    }
}

void PageTest::backlinks_data()
{
    using Files = QList<std::pair<QString, QByteArray>>;
    QTest::addColumn<QString>("name");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("pages naming the page as a wiki word")
        << u"FrontPage"_s
        << Files { { u"One"_s, "see FrontPage." }, { u"Two"_s, "nothing here" },
               { u"Three"_s, "(FrontPage)" }, { u"Four"_s, "front page, Frontpage" } }
        << QStringList { u"One"_s, u"Three"_s };
    QTest::newRow("only the whole word counts")
        << u"FrontPage"_s
        << Files { { u"Plural"_s, "FrontPages" }, { u"Digit"_s, "FrontPage2 2FrontPage" },
               { u"Under"_s, "_FrontPage FrontPage_" }, { u"Joined"_s, "TheFrontPage FrontPageX" },
               { u"Late"_s, "FrontPages and then FrontPage" } }
        << QStringList { u"Late"_s };
    QTest::newRow("accented letters end a word") << u"FrontPage"_s
                                                 << Files { { u"Accent"_s,
                                                        "caf\xE9"
                                                        "FrontPage" } }
                                                 << QStringList { u"Accent"_s };
    QTest::newRow("a page naming itself")
        << u"FrontPage"_s << Files { { u"FrontPage"_s, "I am FrontPage" } }
        << QStringList { u"FrontPage"_s };
    QTest::newRow("listed once") << u"FrontPage"_s
                                 << Files { { u"Many"_s, "FrontPage FrontPage\nFrontPage" } }
                                 << QStringList { u"Many"_s };
    QTest::newRow("file names that are no wiki words are read")
        << u"FrontPage"_s << Files { { u"notes.txt"_s, "FrontPage" }, { u"FrontPage"_s, "x" } }
        << QStringList { u"notes.txt"_s };
    QTest::newRow("a name that is no wiki word has none")
        << u"Frontpage"_s << Files { { u"One"_s, "Frontpage" } } << QStringList();
    QTest::newRow("empty pages folder") << u"FrontPage"_s << Files() << QStringList();
}

void PageTest::backlinks()
{
    using Files = QList<std::pair<QString, QByteArray>>;
    QFETCH(QString, name);
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    QVERIFY(QDir().mkpath(PagesPath()));
    for (const auto& [file, content] : files)
        WriteFile(file, content);

    Page page;
    page.SetName(name);
    PageNames found = page.Backlinks();

    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void PageTest::backlinksFollowFolderListing()
{
    for (int i = 0; i < 40; ++i)
        WriteFile(u"Page%1"_s.arg(i), i % 3 ? "links to FrontPage" : "does not");

    Page page;
    page.SetName(u"FrontPage"_s);
    const PageNames found = page.Backlinks();

    // Unsorted is the order the system lists the folder in.
    QStringList listing = QDir(PagesPath()).entryList(QDir::Files, QDir::Unsorted);
    listing.removeIf([this](const QString& name) { return ReadFile(name) == "does not"; });
    QCOMPARE(found, listing);
}

void PageTest::backlinksReadRegularFilesOnly()
{
    WriteFile(u"Regular"_s, "FrontPage");
    WriteFile(u".quillory-save-00aa11bb22cc33dd"_s, "FrontPage, half saved");
    WriteFile(u"~syncthing~quillory-save-00aa11bb22cc33dd.tmp"_s, "FrontPage, half saved");
    WriteFile(u".syncthing.Regular.tmp"_s, "FrontPage, half copied in");
    WriteFile(u".Regular.~1a2b3c4d"_s, "FrontPage, half copied in");
    QVERIFY(QDir().mkpath(PagesPath() + u"Folder"_s));
    WriteFile(u"Folder/Inner"_s, "FrontPage");
    const QByteArray pipe = QFile::encodeName(PagesPath() + u"Pipe"_s);
    QCOMPARE(mkfifo(pipe.constData(), 0666), 0);
    QVERIFY(QFile::link(PagesPath() + u"Regular"_s, PagesPath() + u"Link"_s));
    QVERIFY(QFile::link(PagesPath() + u"Pipe"_s, PagesPath() + u"PipeLink"_s));

    Page page;
    page.SetName(u"FrontPage"_s);
    PageNames found = page.Backlinks();
    found.sort();
    QCOMPARE(found, (PageNames { u"Link"_s, u"Regular"_s }));

    // A pipe opened by name holds nothing up either.
    page.SetName(u"Pipe"_s);
    QCOMPARE(page.GetText(), Placeholder);
}

void PageTest::backlinksWithoutPagesFolderFail()
{
    Page page;
    page.SetName(u"FrontPage"_s);
    try {
        page.Backlinks();
        QFAIL("the scan did not fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), u"No such file or directory"_s);
        QCOMPARE(error.Path(), PagesPath());
    }
}

void PageTest::unreadablePageKeepsThePreviousOne()
{
    WriteFile(u"FrontPage"_s, "the page shown");
    // Opening it works; reading from its start fails with an I/O error.
    QVERIFY(QFile::link(u"/proc/self/mem"_s, PagesPath() + u"Broken"_s));
    Page page;
    page.SetName(u"FrontPage"_s);

    try {
        page.SetName(u"Broken"_s);
        QFAIL("the read did not fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), u"Input/output error"_s);
    }

    QCOMPARE(page.GetName(), u"FrontPage"_s);
    QCOMPARE(page.GetText(), u"the page shown"_s);
    QVERIFY(page.IsCurrent());
    // The version known is still the shown page's: its save goes ahead.
    page.SetText(u"edited"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("edited"));
}

void PageTest::saveRefusesAVersionItDidNotSee_data()
{
    QTest::addColumn<FileContent>("loaded");
    QTest::addColumn<FileContent>("outside");
    QTest::addColumn<QString>("text");

    QTest::newRow("rewritten outside") << FileContent("mine") << FileContent("theirs") << u"new"_s;
    QTest::newRow("same size outside") << FileContent("mine") << FileContent("mind") << u"new"_s;
    QTest::newRow("deleted outside") << FileContent("mine") << FileContent() << u"new"_s;
    QTest::newRow("made outside") << FileContent() << FileContent("theirs") << u"new"_s;
    QTest::newRow("delete over a rewrite")
        << FileContent("mine") << FileContent("theirs") << u"delete"_s;
    QTest::newRow("emptied over a rewrite")
        << FileContent("mine") << FileContent("theirs") << QString();
}

void PageTest::saveRefusesAVersionItDidNotSee()
{
    QFETCH(FileContent, loaded);
    QFETCH(FileContent, outside);
    QFETCH(QString, text);
    QVERIFY(WriteFileOrNone(u"FrontPage"_s, loaded));
    Page page;
    page.SetName(u"FrontPage"_s);
    QVERIFY(page.IsCurrent());

    // Another program, or another window, changes the page meanwhile.
    {
        Page other;
        other.SetName(u"FrontPage"_s);
        other.SetText(outside ? QString::fromLatin1(*outside) : QString());
    }
    QVERIFY(!page.IsCurrent());

    try {
        page.SetText(text);
        QFAIL("the save went ahead");
    } catch (const PageChangedOutside& error) {
        QCOMPARE(error.Description(), u"it changed outside Quillory and was not overwritten"_s);
        QCOMPARE(error.Path(), PagesPath() + u"FrontPage"_s);
    }
    QCOMPARE(page.GetText(), text);
    QCOMPARE(ReadFile(u"FrontPage"_s), outside);
    QCOMPARE(TemporaryFiles(), QStringList());

    // Loaded again, the page knows the new version and saves over it.
    page.SetName(u"FrontPage"_s);
    QVERIFY(page.IsCurrent());
    page.SetText(u"after reload"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("after reload"));
    QVERIFY(page.IsCurrent());
    page.SetText(u"delete"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent());
    QVERIFY(page.IsCurrent());
}

void PageTest::savesOfOneVersionThatMeetAreNotBothTaken_data()
{
    QTest::addColumn<FileContent>("loaded");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("two keys") << FileContent("base") << u"basea"_s << u"baseb"_s;
    QTest::newRow("two new pages") << FileContent() << u"a"_s << u"b"_s;
    QTest::newRow("a deletion meets a key") << FileContent("base") << u"basea"_s << QString();
    QTest::newRow("a key meets a deletion") << FileContent("base") << QString() << u"baseb"_s;
}

// Two windows, each with the same version of the page, save a key each at the
// same moment: the second save comes between the first one's last look at the
// file and its replacement. Taken both, one key would be dropped unseen: one
// of them must be refused as a change made outside, for its window to merge,
// and the file must hold the other.
void PageTest::savesOfOneVersionThatMeetAreNotBothTaken()
{
    QFETCH(FileContent, loaded);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(WriteFileOrNone(u"FrontPage"_s, loaded));
    Page one;
    one.SetName(u"FrontPage"_s);
    Page other;
    other.SetName(u"FrontPage"_s);

    const auto save = [](Page& page, const QString& text) -> std::exception_ptr {
        try {
            page.SetText(text);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    std::future<std::exception_ptr> secondSave;
    bool met = false;
    AtPlacing = [&] {
        met = true;
        secondSave = std::async(std::launch::async, save, std::ref(other), second);
        // The other window's save is done meanwhile; the bound is for a
        // save that would wait for this one.
        secondSave.wait_for(std::chrono::seconds(2));
    };
    const auto noHook = qScopeGuard([] { AtPlacing = nullptr; });
    const std::exception_ptr firstRefused = save(one, first);
    QVERIFY(met);
    const std::exception_ptr secondRefused = secondSave.get();
    QVERIFY2(bool(firstRefused) != bool(secondRefused),
        firstRefused ? "both saves were refused" : "both saves were put in place");
    try {
        std::rethrow_exception(firstRefused ? firstRefused : secondRefused);
    } catch (const PageChangedOutside& error) {
        QCOMPARE(error.Description(), u"it changed outside Quillory and was not overwritten"_s);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    const QString taken = firstRefused ? second : first;
    QCOMPARE(
        ReadFile(u"FrontPage"_s), taken.isEmpty() ? FileContent() : FileContent(taken.toLatin1()));
    QCOMPARE(TemporaryFiles(), QStringList());
}

// Writes content over the start of the file at path without truncating or
// replacing it, as a program that rewrites a file in place does.
bool PageTest::RewriteInPlace(const QByteArray& path, const QByteArray& content)
{
    const int fd = open(path.constData(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool written
        = pwrite(fd, content.constData(), size_t(content.size()), 0) == content.size();
    return close(fd) == 0 && written;
}

void PageTest::rewriteThatKeepsTheTimesIsSeen_data()
{
    QTest::addColumn<bool>("timeSetBack");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<bool>("told");

    for (const bool told : { true, false }) {
        // Told by the system's notices on a local disk; on a network folder
        // only the file's bytes can show it.
        const char* where = told ? "" : ", as on a network folder";
        // cp -p, rsync --inplace -t, tar, unzip and touch -r set the time back.
        QTest::addRow("same size in place, time set back%s", where) << true << false << told;
        // Within the clock's tick of the save, the times are the save's own.
        QTest::addRow("same size in place, right after the save%s", where)
            << false << false << told;
        // Through another name of the file, in another folder.
        QTest::addRow("through a hard link elsewhere, right after the save%s", where)
            << false << true << told;
    }
}

void PageTest::rewriteThatKeepsTheTimesIsSeen()
{
    QFETCH(bool, timeSetBack);
    QFETCH(bool, elsewhere);
    QFETCH(bool, told);
    SetFileChangesUntoldForTesting(!told);
    const auto untold = qScopeGuard([] { SetFileChangesUntoldForTesting(false); });
    WriteFile(u"FrontPage"_s, "first");
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"Buy milk."_s);
    struct stat saved;
    QCOMPARE(stat(PagePath("FrontPage").constData(), &saved), 0);
    if (timeSetBack) {
        // Past the clock's tick of the save, and checked once: from here on
        // only the file's times can show a rewrite, without its text being
        // read.
        QTest::qWait(50);
        QVERIFY(page.IsCurrent());
    }

    QByteArray writtenPath = PagePath("FrontPage");
    if (elsewhere) {
        writtenPath = QFile::encodeName(m_folder->path()) + "/elsewhere";
        QCOMPARE(link(PagePath("FrontPage").constData(), writtenPath.constData()), 0);
    }
    QVERIFY(RewriteInPlace(writtenPath, "Buy eggs."));
    if (timeSetBack) {
        const timespec times[2] = { { 0, UTIME_OMIT }, saved.st_mtim };
        QCOMPARE(utimensat(AT_FDCWD, PagePath("FrontPage").constData(), times, 0), 0);
        struct stat now;
        QCOMPARE(stat(PagePath("FrontPage").constData(), &now), 0);
        QCOMPARE(now.st_mtim.tv_nsec, saved.st_mtim.tv_nsec);
        QCOMPARE(now.st_size, saved.st_size);
    }

    QVERIFY(!page.IsCurrent());
    QVERIFY_THROWS_EXCEPTION(PageChangedOutside, page.SetText(u"Buy milk.!"_s));
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("Buy eggs."));
    QCOMPARE(page.KnownText(), u"Buy milk."_s);
}

namespace {

// The bytes this process has read so far, from files and pipes alike.
qint64 BytesRead()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

void PageTest::savesReadTheFileOnlyWhereNoChangeIsTold_data()
{
    QTest::addColumn<bool>("told");
    QTest::newRow("local disk") << true;
    QTest::newRow("as on a network folder") << false;
}

// A save makes sure that no other program has rewritten the page since it
// was last seen. Where the system tells every change, that costs no read of
// the file; where it cannot, the file is read and compared.
void PageTest::savesReadTheFileOnlyWhereNoChangeIsTold()
{
    QFETCH(bool, told);
    SetFileChangesUntoldForTesting(!told);
    const auto untold = qScopeGuard([] { SetFileChangesUntoldForTesting(false); });
    constexpr qsizetype size = 1024 * 1024;
    const QString texts[2] = { QString(size, u'a'), QString(size, u'b') };
    Page page;
    page.SetName(u"FrontPage"_s);
    // The first save has nothing seen to compare with.
    page.SetText(texts[0]);
    page.SetText(texts[1]);
    const qint64 before = BytesRead();
    QVERIFY(before >= 0);
    constexpr int saves = 6;
    for (int i = 0; i < saves; ++i)
        page.SetText(texts[i % 2]);
    QVERIFY(page.IsCurrent());
    const qint64 read = BytesRead() - before;
    if (told)
        QVERIFY2(read < size, qPrintable(u"%1 bytes read"_s.arg(read)));
    else
        QVERIFY2(read >= saves * size, qPrintable(u"%1 bytes read"_s.arg(read)));
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent(EncodeCodePage(texts[(saves - 1) % 2])));
}

void PageTest::changeThatChangesNothingIsNoChange_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("touch") << u"touch"_s;
    QTest::newRow("same bytes by rename") << u"rename"_s;
    QTest::newRow("same bytes in place") << u"in place"_s;
}

void PageTest::changeThatChangesNothingIsNoChange()
{
    QFETCH(QString, how);
    WriteFile(u"FrontPage"_s, "old text");
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"known text"_s);
    // Past the clock's tick of the save, so that only a real change counts.
    QTest::qWait(50);

    const QByteArray path = PagePath("FrontPage");
    if (how == u"touch") {
        QCOMPARE(utimensat(AT_FDCWD, path.constData(), nullptr, 0), 0);
    } else if (how == u"rename") {
        const QByteArray other = QFile::encodeName(PagesPath()) + "FrontPage.sync";
        QFile file(QFile::decodeName(other));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("known text");
        file.close();
        QCOMPARE(rename(other.constData(), path.constData()), 0);
    } else {
        QVERIFY(RewriteInPlace(path, "known text"));
    }

    QVERIFY(page.IsCurrent());
    page.SetText(u"known text, and more"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("known text, and more"));
    QVERIFY(page.IsCurrent());
}

void PageTest::rewriteWithinTheSecondIsSeen()
{
    // A file system that keeps whole seconds (ext4 with 128-byte inodes, as
    // some old or small disks are made), in a mount namespace of its own.
    const QByteArray image = QFile::encodeName(m_folder->path()) + "/seconds.img";
    const QByteArray mountPoint = QFile::encodeName(m_folder->path()) + "/mounted";
    QVERIFY(QDir().mkpath(QFile::decodeName(mountPoint)));
    const int code = RunInChild([&]() -> int {
        if (std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q -F -I 128 " + image
                + " >/dev/null 2>&1")
                            .constData())
            != 0)
            return ChildSkips;
        if (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || std::system(("mount -o loop " + image + " " + mountPoint).constData()) != 0)
            return ChildSkips;
        const auto unmount = qScopeGuard([&] { umount2(mountPoint.constData(), MNT_DETACH); });
        SetProgramFolderForTesting(QFile::decodeName(mountPoint));
        const QByteArray path = mountPoint + "/pages/FrontPage";
        Page page;
        page.SetName(u"FrontPage"_s);
        // The rewrite must come within the second of the save; a try that
        // meets the turn of a second is made again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            page.SetText(u"Buy milk."_s);
            struct stat saved;
            if (stat(path.constData(), &saved) != 0 || saved.st_mtim.tv_nsec != 0
                || saved.st_ctim.tv_nsec != 0)
                return ChildFailure("the times are not whole seconds");
            // Nothing changed: the save goes ahead, although the times
            // could not tell.
            page.SetText(u"Buy milk!"_s);
            page.SetText(u"Buy milk."_s);
            if (stat(path.constData(), &saved) != 0 || !RewriteInPlace(path, "Buy eggs."))
                return ChildFailure("the page could not be rewritten");
            struct stat rewritten;
            if (stat(path.constData(), &rewritten) != 0)
                return ChildFailure("the page is gone");
            if (rewritten.st_ctim.tv_sec != saved.st_ctim.tv_sec
                || rewritten.st_mtim.tv_sec != saved.st_mtim.tv_sec) {
                page.SetName(u"FrontPage"_s);
                continue;
            }
            if (page.IsCurrent())
                return ChildFailure("the rewrite was not seen");
            try {
                page.SetText(u"Buy milk.!"_s);
                return ChildFailure("the save went ahead");
            } catch (const PageChangedOutside&) {
            }
            QFile file(QFile::decodeName(path));
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != "Buy eggs.")
                return ChildFailure("the rewrite was overwritten");
            return 0;
        }
        return ChildFailure("every try met the turn of a second");
    });
    if (code == ChildSkips)
        QSKIP("no loop-mounted ext4 image here: making or mounting one needs mkfs.ext4 and root");
    QCOMPARE(code, 0);
}

void PageTest::linkedPageSavesWhereItLeads()
{
    // A page kept in a synced folder, linked into the pages folder.
    const QString synced = m_folder->path() + u"/synced/"_s;
    QVERIFY(QDir().mkpath(synced));
    QVERIFY(QDir().mkpath(PagesPath()));
    QFile target(synced + u"Garden"_s);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("seeds");
    target.close();
    QVERIFY(QFile::link(u"../synced/Garden"_s, PagesPath() + u"GardenPlan"_s));

    Page page;
    page.SetName(u"GardenPlan"_s);
    QCOMPARE(page.GetText(), u"seeds"_s);
    // Each save knows the version the one before it made where the link leads.
    for (const QString& text : { u"seeds, soil"_s, u"seeds, soil, water"_s }) {
        page.SetText(text);
        QVERIFY(page.IsCurrent());
    }

    QVERIFY(QFileInfo(PagesPath() + u"GardenPlan"_s).isSymLink());
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("seeds, soil, water"));
    QCOMPARE(TemporaryFiles(), QStringList());
    QCOMPARE(QDir(synced).entryList(QDir::Files | QDir::Hidden), QStringList { u"Garden"_s });
}

void PageTest::unopenablePageIsNeverOverwritten_data()
{
    QTest::addColumn<QString>("cause");

    QTest::newRow("no read permission (mode 0200)") << u"permission"_s;
    QTest::newRow("too many open files") << u"descriptors"_s;
}

void PageTest::unopenablePageIsNeverOverwritten()
{
    QFETCH(QString, cause);
    WriteFile(u"FrontPage"_s, "the real text");
    const QByteArray path = PagePath("FrontPage");
    QCOMPARE(chmod(path.constData(), 0200), 0);

    const int code = RunInChild([&]() -> int {
        std::vector<int> hogs;
        if (cause == u"permission" && geteuid() == 0) {
            // Root reads any file: the test runs as nobody, who owns it all.
            constexpr uid_t Nobody = 65534;
            for (const QByteArray& each :
                { QFile::encodeName(m_folder->path()), QFile::encodeName(PagesPath()), path }) {
                if (chown(each.constData(), Nobody, Nobody) != 0)
                    return ChildSkips;
            }
            if (setgid(Nobody) != 0 || setuid(Nobody) != 0)
                return ChildSkips;
        }
        if (cause == u"descriptors") {
            const rlimit limit { 64, 64 };
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return ChildSkips;
            for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
                hogs.push_back(fd);
        }
        Page page;
        page.SetName(u"FrontPage"_s);
        for (const int fd : hogs)
            close(fd);
        if (page.GetText() != Placeholder)
            return ChildFailure("the page did not show the placeholder");
        if (!page.IsCurrent())
            return ChildFailure("an unchanged file counts as changed");
        for (const QString& text : { u"typed"_s, u"delete"_s, QString() }) {
            try {
                page.SetText(text);
                return ChildFailure("the save went ahead");
            } catch (const PageChangedOutside& error) {
                if (error.Description() != u"its file cannot be read; it was left as it is")
                    return ChildFailure(qPrintable(error.Description()));
            }
        }
        return TemporaryFiles().isEmpty() ? 0 : ChildFailure("a temporary file was left");
    });

    if (code == ChildSkips)
        QSKIP("this machine gives no user without the right to read the page");
    QCOMPARE(code, 0);
    QCOMPARE(chmod(path.constData(), 0600), 0);
    QCOMPARE(ReadFile(u"FrontPage"_s), FileContent("the real text"));
}

void PageTest::watchPathsNameFolderAndFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("fileWatched");

    QTest::newRow("plain name") << QByteArray("FrontPage") << true;
    QTest::newRow("UTF-8 name") << QByteArray("Caf\xC3\xA9") << true;
    QTest::newRow("name Qt cannot encode") << QByteArray("Caf\xE9") << false;
    QTest::newRow("invalid name") << QByteArray("..") << false;
}

void PageTest::watchPathsNameFolderAndFile()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, fileWatched);
    QVERIFY(QDir().mkpath(PagesPath()));
    const QByteArray path = PagePath(name);
    const int fd = open(path.constData(), O_WRONLY | O_CREAT, 0600);
    // QTemporaryDir cannot remove a name that is no UTF-8.
    const auto remove = qScopeGuard([&] { unlink(path.constData()); });
    if (fd >= 0)
        close(fd);

    Page page;
    page.SetName(DecodeFileName(name));

    QStringList expected = { m_folder->path() + u"/pages"_s };
    if (fileWatched)
        expected.append(PagesPath() + QString::fromUtf8(name));
    QCOMPARE(page.WatchPaths(), expected);
}

void PageTest::backlinksReachEveryFileName()
{
    QVERIFY(QDir().mkpath(PagesPath()));
    // A name in Windows-1252, as a Windows wiki copied over has it, and the
    // same name in UTF-8.
    const QList<QByteArray> names = { "Caf\xE9", "Caf\xC3\xA9" };
    const auto remove = qScopeGuard([&] {
        for (const QByteArray& name : names)
            unlink(PagePath(name).constData());
    });
    for (const QByteArray& name : names) {
        const int fd = open(PagePath(name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray text = "links to FrontPage from " + name;
        QCOMPARE(write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        close(fd);
    }

    Page page;
    page.SetName(u"FrontPage"_s);
    PageNames found = page.Backlinks();
    QCOMPARE(found.size(), 2);
    QStringList shown;
    for (const QString& name : found) {
        shown.append(DisplayFileName(name));
        Page other;
        other.SetName(name);
        QVERIFY2(
            other.GetText().startsWith(u"links to FrontPage from "_s), qPrintable(shown.back()));
        // The page saves back to the very file it came from.
        other.SetText(other.GetText() + u"!"_s);
    }
    shown.sort();
    QCOMPARE(shown, (QStringList { u"Café"_s, u"Café"_s }));
    for (const QByteArray& name : names) {
        const int fd = open(PagePath(name).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        char buffer[64] = {};
        const ssize_t count = read(fd, buffer, sizeof buffer);
        close(fd);
        QVERIFY(QByteArray(buffer, count).endsWith("!"));
    }
    QCOMPARE(FileSystemObject().GetFolder(PagesPath()).Files().size(), size_t(2));
}

void PageTest::backlinksOnManyFilesKeepListingOrder()
{
    // Enough files for the scan to share them out among threads.
    for (int i = 0; i < 3000; ++i)
        WriteFile(u"Page%1"_s.arg(i), i % 7 == 3 ? "links to FrontPage" : "does not");

    Page page;
    page.SetName(u"FrontPage"_s);
    const PageNames found = page.Backlinks();

    QStringList listing = QDir(PagesPath()).entryList(QDir::Files, QDir::Unsorted);
    listing.removeIf([this](const QString& name) { return ReadFile(name) == "does not"; });
    QCOMPARE(found.size(), 3000 / 7 + 1);
    QCOMPARE(found, listing);
}

void PageTest::backlinksRaiseTheFirstFailureInOrder()
{
    for (int i = 0; i < 3000; ++i)
        WriteFile(u"Page%1"_s.arg(i), "links to FrontPage");
    // Files that open but cannot be read, spread over the listing.
    for (int i = 0; i < 20; ++i)
        QVERIFY(QFile::link(u"/proc/self/mem"_s, PagesPath() + u"Broken%1"_s.arg(i)));
    const std::vector<File> listing = FileSystemObject().GetFolder(PagesPath()).Files();
    const auto first = std::find_if(listing.begin(), listing.end(),
        [](const File& file) { return file.Name().startsWith(u"Broken"_s); });
    QVERIFY(first != listing.end());

    Page page;
    page.SetName(u"FrontPage"_s);
    for (int run = 0; run < 20; ++run) {
        try {
            page.Backlinks();
            QFAIL("the scan did not fail");
        } catch (const PlatformError& error) {
            QCOMPARE(error.Description(), u"Input/output error"_s);
            QCOMPARE(error.Path(), PagesPath() + first->Name());
        }
    }
}

void PageTest::wikiWordsFollowAnEditingSession()
{
    // Small pieces that make and break wiki words at their edges.
    const QStringList pieces = { u"Front"_s, u"Page"_s, u"Go"_s, u"To"_s, u"x"_s, u"A"_s, u" "_s,
        u"\n"_s, u"\r\n"_s, u"2"_s, u"_"_s, u"é"_s, u"."_s, u"HomePage "_s, u"ab"_s };
    QRandomGenerator random(31337);
    QTemporaryDir folder;
    Page page;
    page.SetName(u"SessionPage"_s);
    QString text;
    for (int i = 0; i < 200; ++i)
        text += pieces[random.bounded(int(pieces.size()))];
    // The text the page was given last, which an editor that knows its edits
    // tells them against.
    QString given;

    for (int edit = 0; edit < 3000; ++edit) {
        // Now and then a paste of many pieces, or an edit of the whole text,
        // which add or take away many matches at once.
        const bool whole = edit % 100 == 99;
        const qsizetype at = whole ? 0 : random.bounded(int(text.size()) + 1);
        const qsizetype removed = whole
            ? text.size()
            : std::min<qsizetype>(text.size() - at, random.bounded(edit % 5 == 0 ? 40 : 4));
        QString added;
        for (int count = int(random.bounded(edit % 10 == 0 ? 40 : 3)); count > 0; --count)
            added += pieces[random.bounded(int(pieces.size()))];
        // A copy of the list taken before the edit keeps what it held while
        // the page brings its own list up to date.
        const MatchList before = page.WikiWords();
        const ExpectedMatches beforeMatches = MatchesOf(before);
        switch (edit % 3) {
        case 0:
            text.insert(at, added);
            break;
        case 1:
            text.remove(at, removed);
            break;
        default:
            text.replace(at, removed, added);
        }
        // Told what changed, of the text the page holds, or of an equal copy
        // of it, which the page must not take at its word: here it claims
        // that nothing changed.
        const qsizetype kept = given.size() - at - (edit % 3 == 0 ? 0 : removed);
        if (edit % 4 == 1 && given.size() >= at + removed)
            page.SetText(text, TextSince { given, { at, kept } });
        else if (edit % 4 == 3)
            page.SetText(text,
                TextSince { QString(given.constData(), given.size()),
                    { std::min(given.size(), text.size()), 0 } });
        else
            page.SetText(text);
        given = text;
        // Now and then more texts are set before the list is asked for
        // again (a merge sets two), or the page is read again between.
        if (edit % 7 == 3) {
            for (int more = int(random.bounded(3)); more >= 0; --more) {
                const qsizetype from = random.bounded(int(text.size()) + 1);
                text.insert(from, pieces[random.bounded(int(pieces.size()))]);
                text.remove(random.bounded(int(text.size()) + 1), random.bounded(3));
                page.SetText(text);
                given = text;
            }
        }
        if (edit % 250 == 120) {
            page.SetName(page.GetName());
            QCOMPARE(page.GetText(), text);
            given = page.GetText();
        }
        const ExpectedMatches incremental = MatchesOf(page.WikiWords());
        QCOMPARE(incremental, MatchesOf(WikiWordsIn(text)));
        QCOMPARE(MatchesOf(before), beforeMatches);
        if (edit % 50 == 0)
            QCOMPARE(MatchesOf(page.WikiWords()), incremental);
    }
}

QTEST_GUILESS_MAIN(PageTest)
#include "page_test.moc"
