// Pages on Windows, through real files: the pages folder beside the program,
// names that Windows would take for something else, read-only pages and
// pages that another program holds open.

#include "store/page.h"

#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const QString Placeholder = u"This page has not been created. Type some text here."_s;

// The system's description of an error, as the program's errors give it:
// without the full stop and line break that end it.
QString SystemDescription(DWORD error)
{
    wchar_t buffer[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        buffer, DWORD(std::size(buffer)), nullptr);
    QString description = QString::fromWCharArray(buffer).trimmed();
    if (description.endsWith(u'.'))
        description.chop(1);
    return description;
}

} // namespace

class PageWinTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pagesFolderIsBesideProgram();
    void bytesReadAndWriteBackUnchanged();
    void invalidNameIsNeverAPath_data();
    void invalidNameIsNeverAPath();
    void readOnlyPageKeepsItsText_data();
    void readOnlyPageKeepsItsText();
    void pageHeldByAnotherProgramIsNotRead();
    void writerWaitsForAProgramHoldingThePage_data();
    void writerWaitsForAProgramHoldingThePage();
    void outsideChangeIsNeverOverwritten_data();
    void outsideChangeIsNeverOverwritten();
    void rewriteThatSetsTheTimeBackIsSeen();
    void touchIsNoChange();
    void unrepresentableCharacterKeepsOldPage();

private:
    QString PagesPath() const
    {
        return QDir::toNativeSeparators(m_folder->path()) + u"\\pages\\"_s;
    }
    void WriteFile(const QString& name, const QByteArray& content) const;
    QByteArray ReadFile(const QString& name) const;
    QStringList Everything() const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

void PageWinTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    SetProgramFolderForTesting(QDir::toNativeSeparators(m_folder->path()));
}

void PageWinTest::cleanup()
{
    SetProgramFolderForTesting(QString());
    for (const QString& name : QDir(PagesPath()).entryList(QDir::Files))
        SetFileAttributesW(
            reinterpret_cast<const wchar_t*>((PagesPath() + name).utf16()), FILE_ATTRIBUTE_NORMAL);
    m_folder.reset();
}

void PageWinTest::WriteFile(const QString& name, const QByteArray& content) const
{
    QDir().mkpath(PagesPath());
    QFile file(PagesPath() + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray PageWinTest::ReadFile(const QString& name) const
{
    QFile file(PagesPath() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Every file and folder under the program folder, hidden ones too.
QStringList PageWinTest::Everything() const
{
    QStringList names;
    QDir root(m_folder->path());
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& name : root.entryList(filter)) {
        names << name;
        for (const QString& inner : QDir(root.filePath(name)).entryList(filter))
            names << name + u"\\"_s + inner;
    }
    names.sort();
    return names;
}

void PageWinTest::pagesFolderIsBesideProgram()
{
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"Hello"_s);

    QCOMPARE(Everything(), (QStringList { u"pages"_s, u"pages\\FrontPage"_s }));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("Hello"));
}

void PageWinTest::bytesReadAndWriteBackUnchanged()
{
    // Every byte, line breaks of all kinds and the code page's undefined
    // bytes among them.
    QByteArray bytes = "CR LF\r\nCR\rLF\n";
    for (int byte = 0; byte < 256; ++byte)
        bytes.append(char(byte));
    WriteFile(u"Binary"_s, bytes);

    Page page;
    page.SetName(u"Binary"_s);
    page.SetText(page.GetText());

    QCOMPARE(ReadFile(u"Binary"_s), bytes);
}

void PageWinTest::invalidNameIsNeverAPath_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("stream of the outside file") << u"..:stream"_s;
    QTest::newRow("stream of a page") << u"FrontPage:hidden"_s;
    QTest::newRow("parent folder through a backslash") << u"..\\Outside"_s;
    QTest::newRow("subfolder through a slash") << u"Sub/Inner"_s;
    QTest::newRow("wildcard") << u"Front*"_s;
    QTest::newRow("trailing dot names another file") << u"FrontPage."_s;
    QTest::newRow("trailing space names another file") << u"FrontPage "_s;
    QTest::newRow("console") << u"CON"_s;
    QTest::newRow("null device with an extension") << u"nul.txt"_s;
    QTest::newRow("printer in mixed case") << u"Prn"_s;
    QTest::newRow("serial port") << u"COM1"_s;
    QTest::newRow("parallel port with an extension") << u"lpt9.doc"_s;
    QTest::newRow("control character") << u"Front\x01Page"_s;
}

void PageWinTest::invalidNameIsNeverAPath()
{
    QFETCH(QString, name);
    QFile outside(m_folder->path() + u"/Outside"_s);
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("not a page");
    outside.close();
    WriteFile(u"FrontPage"_s, "the front page");
    const QStringList before = Everything();

    Page page;
    page.SetName(name);
    QCOMPARE(page.GetText(), Placeholder);

    for (const QString& text : { u"new"_s, u"delete"_s, QString() }) {
        try {
            page.SetText(text);
            QFAIL("the save did not fail");
        } catch (const PlatformError& error) {
            QCOMPARE(error.Description(), u"\""_s + name + u"\" is not a valid page name"_s);
        }
    }

    QCOMPARE(Everything(), before);
    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), QByteArray("not a page"));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("the front page"));
}

void PageWinTest::readOnlyPageKeepsItsText_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("new text") << u"new text"_s;
    QTest::newRow("emptied") << QString();
    QTest::newRow("delete") << u"delete"_s;
}

void PageWinTest::readOnlyPageKeepsItsText()
{
    QFETCH(QString, text);
    WriteFile(u"FrontPage"_s, "kept");
    QVERIFY(
        SetFileAttributesW(reinterpret_cast<const wchar_t*>((PagesPath() + u"FrontPage"_s).utf16()),
            FILE_ATTRIBUTE_READONLY));

    Page page;
    page.SetName(u"FrontPage"_s);
    QCOMPARE(page.GetText(), u"kept"_s);
    try {
        page.SetText(text);
        QFAIL("the read-only page was changed");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Path(), PagesPath() + u"FrontPage"_s);
    }

    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("kept"));
    QCOMPARE(Everything(), (QStringList { u"pages"_s, u"pages\\FrontPage"_s }));
}

void PageWinTest::pageHeldByAnotherProgramIsNotRead()
{
    WriteFile(u"FrontPage"_s, "held");
    const HANDLE holder
        = CreateFileW(reinterpret_cast<const wchar_t*>((PagesPath() + u"FrontPage"_s).utf16()),
            GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);

    Page page;
    page.SetName(u"FrontPage"_s);
    QCOMPARE(page.GetText(), Placeholder);
    // Text it never read is never written over, also once it is free.
    QVERIFY_THROWS_EXCEPTION(PlatformError, page.SetText(Placeholder + u"x"_s));
    CloseHandle(holder);
    QVERIFY_THROWS_EXCEPTION(PlatformError, page.SetText(Placeholder + u"xy"_s));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("held"));

    page.SetName(u"FrontPage"_s);
    QCOMPARE(page.GetText(), u"held"_s);
}

void PageWinTest::writerWaitsForAProgramHoldingThePage_data()
{
    QTest::addColumn<int>("holdFor");
    QTest::addColumn<bool>("saved");

    QTest::newRow("300 ms, as a virus scanner") << 300 << true;
    QTest::newRow("1.2 s, longer than a thread that others wait for waits") << 1200 << true;
    QTest::newRow("5 s: the error, while the page is still held") << 5000 << false;
}

void PageWinTest::writerWaitsForAProgramHoldingThePage()
{
    QFETCH(int, holdFor);
    QFETCH(bool, saved);
    WriteFile(u"FrontPage"_s, "before");
    Page page;
    page.SaveInBackground([] {});
    page.SetName(u"FrontPage"_s);

    // A program of the test's own holds the page just written, as a
    // scanner would, without sharing it.
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + u"/hold_file.exe"_s,
        { PagesPath() + u"FrontPage"_s, QString::number(holdFor) });
    QVERIFY2(holder.waitForReadyRead(10000), qPrintable(holder.errorString()));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    // Keys come while the writer waits: the window never waits with it, and
    // the text set last is the one the file gets.
    page.SetText(u"one"_s);
    page.SetText(u"two"_s);
    QVERIFY(page.IsSaving());
    QCOMPARE(holder.state(), QProcess::Running);
    page.SetText(u"three"_s);

    std::vector<SaveReport> reports;
    // Whether the program still held the page when the first report came.
    bool heldAtFirst = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (std::optional<SaveReport> report = page.TakeSaveReport()) {
                if (reports.empty())
                    heldAtFirst = holder.state() == QProcess::Running;
                reports.push_back(std::move(*report));
            }
            return !reports.empty() && reports.back().serial == page.LastTextNumber();
        }(),
        15000);
    if (saved) {
        QCOMPARE(reports.back().outcome, SaveReport::Outcome::Saved);
        QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("three"));
        holder.waitForFinished(10000);
        return;
    }
    // The writer gave up before the program let go, and said why in the
    // system's words; the file keeps its text.
    QVERIFY(heldAtFirst);
    QCOMPARE(reports.front().outcome, SaveReport::Outcome::Failed);
    QCOMPARE(reports.back().outcome, SaveReport::Outcome::Failed);
    try {
        std::rethrow_exception(reports.back().error);
    } catch (const PlatformError& error) {
        // The system refuses the replacement as access denied or as a
        // sharing violation, depending on its version.
        const QStringList refusals = { SystemDescription(ERROR_ACCESS_DENIED),
            SystemDescription(ERROR_SHARING_VIOLATION) };
        QVERIFY2(refusals.contains(error.Description()), qPrintable(error.Description()));
    }
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("before"));
    // Once it has let go, the next key saves.
    page.SetText(u"four"_s);
    QVERIFY(page.WaitForSaves(10000));
    QCOMPARE(page.TakeSaveReport()->outcome, SaveReport::Outcome::Saved);
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("four"));
}

void PageWinTest::outsideChangeIsNeverOverwritten_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("typing") << u"mine"_s;
    QTest::newRow("emptying") << QString();
}

void PageWinTest::outsideChangeIsNeverOverwritten()
{
    QFETCH(QString, text);
    WriteFile(u"FrontPage"_s, "first");
    Page page;
    page.SetName(u"FrontPage"_s);

    // Another program's save, of the same length.
    WriteFile(u"FrontPage"_s, "other");
    try {
        page.SetText(text);
        QFAIL("the outside change was overwritten");
    } catch (const PageChangedOutside& error) {
        QCOMPARE(error.Path(), PagesPath() + u"FrontPage"_s);
    }

    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("other"));
    page.SetName(u"FrontPage"_s);
    page.SetText(text + u"!"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), (text + u"!"_s).toLatin1());
}

void PageWinTest::rewriteThatSetsTheTimeBackIsSeen()
{
    WriteFile(u"FrontPage"_s, "first");
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"Buy milk."_s);
    // Past the clock's tick of the save, and checked once: from here on only
    // the file's times can show a rewrite, without its text being read.
    Sleep(50);
    QVERIFY(page.IsCurrent());

    // Rewritten in place, the same size, and its time of writing put back as
    // a copy that keeps times does: only the change time shows it.
    const std::wstring path = (PagesPath() + u"FrontPage"_s).toStdWString();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    FILETIME written;
    QVERIFY(GetFileTime(handle, nullptr, nullptr, &written));
    DWORD count = 0;
    QVERIFY(::WriteFile(handle, "Buy eggs.", 9, &count, nullptr) && count == 9);
    QVERIFY(SetFileTime(handle, nullptr, nullptr, &written));
    CloseHandle(handle);

    QVERIFY(!page.IsCurrent());
    QVERIFY_THROWS_EXCEPTION(PageChangedOutside, page.SetText(u"Buy milk.!"_s));
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("Buy eggs."));
}

void PageWinTest::touchIsNoChange()
{
    WriteFile(u"FrontPage"_s, "first");
    Page page;
    page.SetName(u"FrontPage"_s);
    page.SetText(u"known text"_s);
    Sleep(50);
    QFile file(PagesPath() + u"FrontPage"_s);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
    file.close();

    QVERIFY(page.IsCurrent());
    page.SetText(u"known text, and more"_s);
    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("known text, and more"));
}

void PageWinTest::unrepresentableCharacterKeepsOldPage()
{
    WriteFile(u"FrontPage"_s, "old");

    Page page;
    page.SetName(u"FrontPage"_s);
    try {
        page.SetText(u"new \u03A9"_s);
        QFAIL("the text was saved");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(),
            u"The character U+03A9 \"\u03A9\" cannot be stored in the code page Windows-%1"_s.arg(
                GetACP()));
    }

    QCOMPARE(ReadFile(u"FrontPage"_s), QByteArray("old"));
    QCOMPARE(Everything(), (QStringList { u"pages"_s, u"pages\\FrontPage"_s }));
}

QTEST_GUILESS_MAIN(PageWinTest)
#include "page_win_test.moc"
