// The Windows file layer on real files: the system's error texts, the
// read-only attribute, files that another program holds open, the atomic save
// and the names that Windows would not take for a plain file.

#include "platform/file_system.h"

#include "platform/platform_error.h"
#include "platform/unfinished_writes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <windows.h>

#undef DeleteFile
#undef CreateFolder

using namespace Qt::StringLiterals;

namespace {

// Another program's handle on a file, opened with the given sharing; closed
// when it goes.
class Holder {
public:
    // OPEN_EXISTING never makes the file, so a missing path or a refused open leaves the handle
    // invalid instead of throwing; a test that relies on the hold checks IsOpen first. A sharing
    // of 0 makes the system refuse others' opens for reading, writing or deleting until the
    // destructor runs.
    Holder(const QString& path, DWORD access, DWORD sharing)
        : m_handle(
            CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    // A copy would close the same handle a second time.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder()
    {
        if (IsOpen())
            CloseHandle(m_handle);
    }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so a null check would take
    // a failed open for a good one.
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// On failure the system returns INVALID_FILE_ATTRIBUTES, which has all bits set, so a test for one
// bit passes for a missing file. Callers therefore check that the file is there before they look
// at a bit.
DWORD Attributes(const QString& path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
}

// This replaces the whole set of attributes and does not add to it: FILE_ATTRIBUTE_NORMAL alone
// clears read-only and hidden.
bool SetAttributes(const QString& path, DWORD attributes)
{
    return SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()), attributes);
}

// What another instance's clean-up at its start does in folder: every file
// named as a save's is deleted, where the system lets it. Returns how many
// were.
int DeleteSaveFiles(const QString& folder)
{
    // The trailing separator lets one string serve twice: with "*" added it is the search pattern,
    // and with a found name added it is that file's full path, since cFileName holds the bare
    // name.
    const std::wstring path = QDir::toNativeSeparators(folder + u"/"_s).toStdWString();
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int deleted = 0;
    // FindFirstFileW has already filled entry, so the body must run once before FindNextFileW
    // overwrites it.
    do {
        // Only a deletion that succeeded counts. A save's file that is held without sharing
        // deletion is found but adds nothing, which is what the save tests look for.
        if (IsSaveFileName(QString::fromWCharArray(entry.cFileName))
            && DeleteFileW((path + entry.cFileName).c_str()))
            ++deleted;
    } while (FindNextFileW(search, &entry));
    // A search handle is closed with FindClose; CloseHandle does not take it.
    FindClose(search);
    return deleted;
}

} // namespace

class FileSystemWinTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init and cleanup around every test function, and around every row of one that
    // has data, so each row starts in an empty folder of its own.
    void init();
    void cleanup();

    void errorsCarryDescriptionAndPath_data();
    void errorsCarryDescriptionAndPath();
    void readOnlyFileIsNeverReplacedOrDeleted();
    void forcedDeleteRemovesReadOnlyFile();
    void fileHeldWithoutSharing_data();
    void fileHeldWithoutSharing();
    void fileHeldWithSharingIsRead();
    void saveWaitsForAShortRead();
    void saveKeepsItsFileFromAnotherInstancesCleanUp_data();
    void saveKeepsItsFileFromAnotherInstancesCleanUp();
    void deleteWaitsForAHolder_data();
    void deleteWaitsForAHolder();
    void saveKeepsAttributes();
    void unclosedWriteLeavesFileAsItWas();
    void leftoversOfUnfinishedWritesAreRemoved_data();
    void leftoversOfUnfinishedWritesAreRemoved();
    void listingHoldsRegularFilesOnly();
    void plainFileNames_data();
    void plainFileNames();
    void versionsFollowTheFile();
    void writeRefusesAnotherVersion_data();
    void writeRefusesAnotherVersion();

private:
    // Native separators are needed because the result goes straight to Win32 calls and is compared
    // with the paths that errors carry. The name may itself hold a backslash, as in "gone\\file".
    // It is usable only between init and cleanup, while m_folder is set.
    QString Path(const QString& name) const
    {
        return QDir::toNativeSeparators(m_folder->path() + u"/"_s + name);
    }
    QByteArray Read(const QString& name) const;
    void Write(const QString& name, const QByteArray& content) const;
    QStringList Listing() const;
    void Save(const QString& name, const QString& text) const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

void FileSystemWinTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void FileSystemWinTest::cleanup()
{
    // A read-only file would keep the temporary folder from going.
    for (const QString& name : Listing())
        SetAttributes(Path(name), FILE_ATTRIBUTE_NORMAL);
    // Destroying the QTemporaryDir deletes the folder with its contents. The tests' holders and
    // streams are local, so their handles are closed by now.
    m_folder.reset();
}

QByteArray FileSystemWinTest::Read(const QString& name) const
{
    QFile file(Path(name));
    // A file that cannot be opened reads as "(missing)", which keeps it apart from an empty file
    // and lets a test compare a deleted file like one with content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void FileSystemWinTest::Write(const QString& name, const QByteArray& content) const
{
    QFile file(Path(name));
    // On failure QVERIFY returns from this helper only; the calling test is marked as failed but
    // runs on. On success the file is closed on return, so its bytes are on disk for the next
    // step.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList FileSystemWinTest::Listing() const
{
    // Without Hidden and System a leftover with those attributes would go unseen. Folders are not
    // listed, so a test that makes one does not expect it here. Sorting makes the result
    // comparable with a fixed list.
    QStringList names = QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

void FileSystemWinTest::Save(const QString& name, const QString& text) const
{
    const auto stream
        = FileSystemObject().OpenTextFile(Path(name), IOMode::ForWriting, true, TextFormat::Ascii);
    // The text takes the file's place only with Close; a stream that goes without it leaves the
    // old content.
    stream->Write(text);
    stream->Close();
}

void FileSystemWinTest::errorsCarryDescriptionAndPath_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    // The rows cast the error macros because QtTest accepts only values of the column's exact
    // type, and the macros are signed long constants.
    QTest::addColumn<DWORD>("error");

    QTest::newRow("listing a missing folder")
        << u"GetFolder"_s << u"gone"_s << DWORD(ERROR_FILE_NOT_FOUND);
    QTest::newRow("listing a file") << u"GetFolder"_s << u"file"_s << DWORD(ERROR_DIRECTORY);
    QTest::newRow("making a folder that exists")
        << u"CreateFolder"_s << u"folder"_s << DWORD(ERROR_ALREADY_EXISTS);
    QTest::newRow("deleting a missing file")
        << u"DeleteFile"_s << u"gone"_s << DWORD(ERROR_FILE_NOT_FOUND);
    QTest::newRow("deleting a read-only file")
        << u"DeleteFile"_s << u"read-only"_s << DWORD(ERROR_ACCESS_DENIED);
    QTest::newRow("reading a missing file")
        << u"OpenTextFile"_s << u"gone"_s << DWORD(ERROR_FILE_NOT_FOUND);
    // Windows refuses to open a folder as a plain file with "access denied", not with an error
    // about folders.
    QTest::newRow("reading a folder")
        << u"OpenTextFile"_s << u"folder"_s << DWORD(ERROR_ACCESS_DENIED);
    // Here a folder on the way is missing, which Windows tells apart from a missing last name:
    // path not found instead of file not found.
    QTest::newRow("writing into a missing folder")
        << u"OpenTextFile for writing"_s << u"gone\\file"_s << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("writing a read-only file")
        << u"OpenTextFile for writing"_s << u"read-only"_s << DWORD(ERROR_ACCESS_DENIED);
    QTest::newRow("writing over a folder")
        << u"OpenTextFile for writing"_s << u"folder"_s << DWORD(ERROR_ACCESS_DENIED);
}

void FileSystemWinTest::errorsCarryDescriptionAndPath()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(DWORD, error);
    Write(u"file"_s, "content");
    Write(u"read-only"_s, "kept");
    QVERIFY(SetAttributes(Path(u"read-only"_s), FILE_ATTRIBUTE_READONLY));
    QVERIFY(QDir().mkpath(Path(u"folder"_s)));

    // The system's own words, as it shows them, without the full stop.
    wchar_t buffer[512];
    // Language 0 lets the system choose the language, so the test does not depend on an English
    // Windows. IGNORE_INSERTS keeps placeholders such as %1 as they are, since no arguments are
    // passed to fill them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, buffer, 512, nullptr);
    QVERIFY(length > 0);
    // System messages end with a line break after the full stop, so trimming has to come first:
    // "Access is denied.\r\n" becomes "Access is denied." and then "Access is denied".
    QString description = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (description.endsWith(u'.'))
        description.chop(1);

    const FileSystemObject fileSystem;
    try {
        // Files() is called as well, so the row holds whether the error comes from getting the
        // folder or from listing it.
        if (operation == u"GetFolder")
            fileSystem.GetFolder(Path(name)).Files();
        else if (operation == u"CreateFolder")
            fileSystem.CreateFolder(Path(name));
        else if (operation == u"DeleteFile")
            fileSystem.DeleteFile(Path(name));
        else
            fileSystem.OpenTextFile(Path(name),
                operation == u"OpenTextFile" ? IOMode::ForReading : IOMode::ForWriting, true,
                TextFormat::Ascii);
        QFAIL("the operation did not fail");
    } catch (const PlatformError& caught) {
        QCOMPARE(caught.Description(), description);
        QCOMPARE(caught.Path(), Path(name));
        QCOMPARE(QString::fromUtf8(caught.what()), Path(name) + u": "_s + description);
    }
    // Checked for every row, not only the read-only ones: no failed operation may touch the other
    // files or leave a save's file behind. The folder made above is absent because Listing holds
    // files only.
    QCOMPARE(Read(u"read-only"_s), QByteArray("kept"));
    QCOMPARE(Listing(), (QStringList { u"file"_s, u"read-only"_s }));
}

void FileSystemWinTest::readOnlyFileIsNeverReplacedOrDeleted()
{
    Write(u"Page"_s, "old");
    QVERIFY(SetAttributes(Path(u"Page"_s), FILE_ATTRIBUTE_READONLY));

    QVERIFY_THROWS_EXCEPTION(PlatformError, Save(u"Page"_s, u"new"_s));
    QVERIFY_THROWS_EXCEPTION(PlatformError, FileSystemObject().DeleteFile(Path(u"Page"_s)));

    QCOMPARE(Read(u"Page"_s), QByteArray("old"));
    QCOMPARE(Listing().join(u", "_s), u"Page"_s);
    // An attempt that lifted the attribute and then failed would leave the content intact and show
    // only here.
    QVERIFY(Attributes(Path(u"Page"_s)) & FILE_ATTRIBUTE_READONLY);
}

void FileSystemWinTest::forcedDeleteRemovesReadOnlyFile()
{
    Write(u"Page"_s, "old");
    QVERIFY(SetAttributes(Path(u"Page"_s), FILE_ATTRIBUTE_READONLY));

    FileSystemObject().DeleteFile(Path(u"Page"_s), true);

    QCOMPARE(Listing(), QStringList());
}

void FileSystemWinTest::fileHeldWithoutSharing_data()
{
    QTest::addColumn<DWORD>("access");
    QTest::addColumn<DWORD>("sharing");

    // Neither row shares deletion, which Windows requires of an open file before another can be
    // moved over it; the rows differ in whether others may read.
    QTest::newRow("held for reading, shared with no one") << DWORD(GENERIC_READ) << DWORD(0);
    QTest::newRow("held for writing, shared for reading")
        << DWORD(GENERIC_WRITE) << DWORD(FILE_SHARE_READ);
}

void FileSystemWinTest::fileHeldWithoutSharing()
{
    QFETCH(DWORD, access);
    QFETCH(DWORD, sharing);
    Write(u"Page"_s, "old");
    const Holder holder(Path(u"Page"_s), access, sharing);
    QVERIFY(holder.IsOpen());

    // Reading is refused only when the holder shares no reading.
    if ((sharing & FILE_SHARE_READ) == 0) {
        try {
            FileSystemObject().OpenTextFile(
                Path(u"Page"_s), IOMode::ForReading, false, TextFormat::Ascii);
            QFAIL("the held file was opened");
        } catch (const PlatformError& error) {
            QCOMPARE(error.Path(), Path(u"Page"_s));
        }
    }
    // The new content cannot take the place of a file that is held; the old
    // content stays, and the unfinished write leaves nothing behind.
    QVERIFY_THROWS_EXCEPTION(PlatformError, Save(u"Page"_s, u"new"_s));
    // The holder is still open here, so the save's own file has to be gone although the page was
    // never released.
    QCOMPARE(Listing().join(u", "_s), u"Page"_s);
}

void FileSystemWinTest::fileHeldWithSharingIsRead()
{
    Write(u"Page"_s, "old");
    // Sharing is checked both ways: because this handle has write access, the reader's own open
    // must share writing too. A reader that shared only reading would be refused, however much the
    // holder shares.
    const Holder holder(
        Path(u"Page"_s), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    QVERIFY(holder.IsOpen());

    const auto stream = FileSystemObject().OpenTextFile(
        Path(u"Page"_s), IOMode::ForReading, false, TextFormat::Ascii);

    QCOMPARE(stream->ReadAll(), u"old"_s);
}

void FileSystemWinTest::saveWaitsForAShortRead()
{
    Write(u"Page"_s, "old");
    // Another instance reads the page, sharing everything, for a moment. The
    // save starts once the reader has the page open; an event says so, as
    // std::latch cannot: the MinGW build of libstdc++ 12 has no native wait
    // and its latch misses a count_down that comes while the waiter goes to
    // sleep, which hangs the test.
    const HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // CreateEventW, unlike CreateFileW, reports failure as null.
    QVERIFY(opened != nullptr);
    const auto closeOpened = qScopeGuard([opened] { CloseHandle(opened); });
    // A plain bool is enough: the thread writes it before it ends, and the test reads it only
    // after join.
    bool held = false;
    std::thread reader([this, opened, &held] {
        const Holder holder(
            Path(u"Page"_s), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        held = holder.IsOpen();
        SetEvent(opened);
        // The holder lives until the lambda ends, so the page stays open for these 100 ms after
        // the event is set.
        Sleep(100);
    });
    const DWORD waited = WaitForSingleObject(opened, INFINITE);

    // From the start of the thread to its join nothing may return or throw out of the test,
    // because destroying a joinable std::thread ends the process. So the save's error is kept as
    // text, and the results are checked after the join.
    QString error;
    try {
        Save(u"Page"_s, u"new"_s);
    } catch (const PlatformError& caught) {
        error = QString::fromUtf8(caught.what());
    }
    reader.join();

    QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
    QVERIFY(held);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(Read(u"Page"_s), QByteArray("new"));
    QCOMPARE(Listing().join(u", "_s), u"Page"_s);
}

void FileSystemWinTest::saveKeepsItsFileFromAnotherInstancesCleanUp_data()
{
    QTest::addColumn<bool>("held");

    // This row starts no threads; the one sweep between Write and Close does the checking.
    QTest::newRow("while its text is written") << false;
    // The page is replaced only once the reader lets go: the save's file
    // stands whole, waiting, for most of that time.
    QTest::newRow("while it waits for a reader of the page") << true;
}

// Another instance that starts meanwhile removes the saves that nobody
// finishes; a save still under way is not one of them, from its first byte
// until it has taken the page's place.
void FileSystemWinTest::saveKeepsItsFileFromAnotherInstancesCleanUp()
{
    QFETCH(bool, held);
    Write(u"Page"_s, "old");
    // The event is manual-reset and starts unset, so it stays signalled once set, even if the
    // reader sets it before the test begins to wait.
    const HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QVERIFY(opened != nullptr);
    const auto closeOpened = qScopeGuard([opened] { CloseHandle(opened); });
    // Shared by up to three threads, hence atomic: the reader and the test clear it, and the
    // cleaner loops on it.
    std::atomic<bool> reading = held;
    std::atomic<int> deleted = 0;
    std::thread reader;
    std::thread cleaner;
    if (held) {
        // A reader that shares neither writing nor deletion, as a scanner
        // of the file just written.
        reader = std::thread([this, opened, &reading] {
            const Holder holder(Path(u"Page"_s), GENERIC_READ, FILE_SHARE_READ);
            SetEvent(opened);
            Sleep(300);
            // Cleared while the holder is still open, so the cleaner's sweeps end at about the
            // time the page is let go.
            reading = false;
        });
        QCOMPARE(WaitForSingleObject(opened, INFINITE), DWORD(WAIT_OBJECT_0));
        cleaner = std::thread([this, &reading, &deleted] {
            // The folder is swept over and over during the 300 ms, so a moment in which the
            // waiting save's file could be deleted is likely to be hit.
            while (reading) {
                deleted += DeleteSaveFiles(m_folder->path());
                Sleep(1);
            }
        });
    }

    QString error;
    try {
        const auto stream = FileSystemObject().OpenTextFile(
            Path(u"Page"_s), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->Write(u"new"_s);
        // Written but not yet closed, the save's file exists under its own name here; it must
        // withstand a sweep at this point too.
        deleted += DeleteSaveFiles(m_folder->path());
        stream->Close();
    } catch (const PlatformError& caught) {
        error = QString::fromUtf8(caught.what());
    }
    // Stops the cleaner as soon as the save has ended, whether it succeeded or threw. Without a
    // held page both threads are empty, and join on an empty thread throws, hence the joinable
    // checks.
    reading = false;
    if (reader.joinable())
        reader.join();
    if (cleaner.joinable())
        cleaner.join();

    // The error comes first, so that a failed save shows its message and not just a wrong count or
    // content.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(deleted.load(), 0);
    QCOMPARE(Read(u"Page"_s), QByteArray("new"));
    QCOMPARE(Listing().join(u", "_s), u"Page"_s);
}

void FileSystemWinTest::deleteWaitsForAHolder_data()
{
    QTest::addColumn<int>("holdFor");
    QTest::addColumn<int>("patience");
    QTest::addColumn<bool>("deleted");

    // The two times lie 1.7 s apart in each row, so a slow machine does not easily turn one
    // outcome into the other.
    QTest::newRow("held 300 ms, waited for up to 2 s") << 300 << 2000 << true;
    QTest::newRow("held 2 s, waited for up to 300 ms") << 2000 << 300 << false;
}

void FileSystemWinTest::deleteWaitsForAHolder()
{
    QFETCH(int, holdFor);
    QFETCH(int, patience);
    QFETCH(bool, deleted);
    Write(u"Page"_s, "emptied");
    // A scanner reads the file just written, sharing neither writing nor
    // deletion.
    const HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QVERIFY(opened != nullptr);
    const auto closeOpened = qScopeGuard([opened] { CloseHandle(opened); });
    bool held = false;
    std::thread scanner([this, opened, holdFor, &held] {
        const Holder holder(Path(u"Page"_s), GENERIC_READ, FILE_SHARE_READ);
        held = holder.IsOpen();
        SetEvent(opened);
        Sleep(DWORD(holdFor));
    });
    const DWORD waited = WaitForSingleObject(opened, INFINITE);
    QString error;
    try {
        // The delete is not forced and no known version is given, so only the holder and the
        // patience decide the outcome.
        FileSystemObject().DeleteFile(
            Path(u"Page"_s), false, std::nullopt, std::chrono::milliseconds(patience));
    } catch (const PlatformError& caught) {
        error = caught.Description();
    }
    // This waits out the whole hold, about 2 s in the second row although the delete gives up
    // after 300 ms. The checks below thus run with the page released.
    scanner.join();

    QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
    QVERIFY(held);
    if (deleted) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(Listing(), QStringList());
    } else {
        QVERIFY(!error.isEmpty());
        // Read after the holder has gone, this also shows that the refused delete does not take
        // effect later.
        QCOMPARE(Read(u"Page"_s), QByteArray("emptied"));
    }
}

void FileSystemWinTest::saveKeepsAttributes()
{
    Write(u"Page"_s, "old");
    QVERIFY(SetAttributes(Path(u"Page"_s), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

    Save(u"Page"_s, u"new\r\ntext"_s);

    // Read opens the file in binary mode, so this compares raw bytes: the line break must arrive
    // as the two characters given, 9 bytes in all.
    QCOMPARE(Read(u"Page"_s), QByteArray("new\r\ntext"));
    // Hidden is the telling one of the two attributes: Windows sets the archive attribute on newly
    // written files by itself.
    QVERIFY(Attributes(Path(u"Page"_s)) & FILE_ATTRIBUTE_HIDDEN);
}

void FileSystemWinTest::unclosedWriteLeavesFileAsItWas()
{
    Write(u"file"_s, "old");
    {
        const auto stream = FileSystemObject().OpenTextFile(
            Path(u"file"_s), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->Write(u"new content"_s);
        // With the stream open and written to, the page still reads as before, so the new text
        // must be gathered elsewhere until Close.
        QCOMPARE(Read(u"file"_s), QByteArray("old"));
        // A character the code page cannot hold fails the write, not the file.
        QVERIFY_THROWS_EXCEPTION(PlatformError, stream->Write(u"\u03A9"_s));
    }

    // The stream has gone without Close, after one good and one failed write; its destruction has
    // to discard the text and any file that held it.
    QCOMPARE(Read(u"file"_s), QByteArray("old"));
    QCOMPARE(Listing(), QStringList { u"file"_s });
}

void FileSystemWinTest::leftoversOfUnfinishedWritesAreRemoved_data()
{
    QTest::addColumn<bool>("atStart");

    QTest::newRow("at the start") << true;
    QTest::newRow("at the first save") << false;
}

void FileSystemWinTest::leftoversOfUnfinishedWritesAreRemoved()
{
    QFETCH(bool, atStart);
    // The endings of the save names that must go, such as dead and 0badf00d, consist of
    // hexadecimal digits only. MyNotes does not, and that file must stay.
    Write(u".quillory-save-dead"_s, "left by a crash of an earlier version");
    Write(u"~syncthing~quillory-save-0badf00d.tmp"_s, "left by a crash");
    Write(u"~syncthing~quillory-save-5ea1ed.tmp"_s, "another instance is writing this");
    Write(u"~syncthing~.quillory-save-84ea813866cc51b9.tmp"_s, QByteArray(343, '\0'));
    Write(u"~syncthing~Page.tmp"_s, "a sync tool is copying this in");
    Write(u"~syncthing~Gone.tmp"_s, "a sync tool gave this up");
    {
        QFile file(Path(u"~syncthing~Gone.tmp"_s));
        // ReadWrite keeps the content, where WriteOnly would truncate it; an open file is needed
        // to set its time. Two hours back sets this file apart from ~syncthing~Page.tmp, which is
        // just written and must stay. The block closes the file, so that this handle cannot hinder
        // its removal.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }
    Write(u".quillory-other"_s, "not ours");
    // A user's own file that only looks like one of ours is a page.
    Write(u".quillory-save-MyNotes"_s, "mine");
    // A save in progress in another program holds its file without sharing.
    const Holder live(Path(u"~syncthing~quillory-save-5ea1ed.tmp"_s), GENERIC_WRITE, 0);
    // By its name this file would be removed like 0badf00d; only the open handle keeps it. Had the
    // open failed, the final comparison would blame the clean-up.
    QVERIFY(live.IsOpen());

    if (atStart) {
        FileSystemObject().RemoveUnfinishedSaves(m_folder->path() + u"/"_s);
    } else {
        // No clean-up is asked for here: the save itself has to clear the folder it writes to.
        Save(u"Page"_s, u"text"_s);
        QCOMPARE(Read(u"Page"_s), QByteArray("text"));
    }

    QStringList left = Listing();
    // Only the row that saves has a Page; removeOne does nothing in the other, so one expected
    // list serves both.
    left.removeOne(u"Page"_s);
    QCOMPARE(left,
        (QStringList { u".quillory-other"_s, u".quillory-save-MyNotes"_s, u"~syncthing~Page.tmp"_s,
            u"~syncthing~quillory-save-5ea1ed.tmp"_s }));
}

void FileSystemWinTest::listingHoldsRegularFilesOnly()
{
    Write(u"Page"_s, "a page");
    Write(u"Caf\u00E9"_s, "a page named outside ASCII");
    Write(u".quillory-save-0123"_s, "an earlier version's unfinished save");
    Write(u"~syncthing~quillory-save-0123.tmp"_s, "an unfinished save");
    Write(u"~syncthing~Page.tmp"_s, "a sync tool's copy in progress");
    QVERIFY(QDir().mkpath(Path(u"Folder"_s)));

    QStringList names;
    // Of the six entries made above only two may appear: both forms of a save's name, the sync
    // tool's copy and the folder are left out.
    for (const File& file : FileSystemObject().GetFolder(m_folder->path()).Files())
        names << file.Name();
    names.sort();

    QCOMPARE(names, (QStringList { u"Caf\u00E9"_s, u"Page"_s }));
}

void FileSystemWinTest::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("wiki word") << u"FrontPage"_s << true;
    QTest::newRow("with an extension") << u"notes.txt"_s << true;
    QTest::newRow("accented") << u"Caf\u00E9"_s << true;
    QTest::newRow("inner dot and space") << u"a. b"_s << true;
    // The plain rows include near misses of the reserved names: a device name counts only as the
    // whole part before the first dot, and COM only with a single digit from 1 to 9. So CONSOLE,
    // COM0, COM10 and x.CON are ordinary files.
    QTest::newRow("device name inside a word") << u"CONSOLE"_s << true;
    QTest::newRow("COM without a digit") << u"COM"_s << true;
    QTest::newRow("COM0") << u"COM0"_s << true;
    QTest::newRow("COM10") << u"COM10"_s << true;
    QTest::newRow("device name after a dot") << u"x.CON"_s << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << u"."_s << false;
    QTest::newRow("dot dot") << u".."_s << false;
    QTest::newRow("save's file") << u"~syncthing~quillory-save-0123.tmp"_s << false;
    QTest::newRow("earlier versions' save's file") << u".quillory-save-0123"_s << false;
    QTest::newRow("sync tool's copy in progress") << u"~syncthing~FrontPage.tmp"_s << false;
    // On NTFS a colon separates a file from a stream inside it, so this name would open part of
    // Page and not a file of its own.
    QTest::newRow("stream of a file") << u"Page:secret"_s << false;
    QTest::newRow("drive") << u"C:"_s << false;
    QTest::newRow("backslash") << u"..\\Outside"_s << false;
    QTest::newRow("slash") << u"Sub/Inner"_s << false;
    // The literal operator gets the length from the compiler, so all 10 characters reach the
    // check; a conversion from a null-terminated string would stop at Front.
    QTest::newRow("NUL character") << u"Front\0Page"_s << false;
    QTest::newRow("tab") << u"Front\tPage"_s << false;
    QTest::newRow("line break") << u"Front\nPage"_s << false;
    // The highest control character below the space. The escape ends after 1F because P is not a
    // hexadecimal digit.
    QTest::newRow("unit separator") << u"Front\x1FPage"_s << false;
    for (const char* c : { "<", ">", "\"", "|", "?", "*" })
        QTest::addRow("%s", c) << u"Front"_s + QLatin1String(c) + u"Page"_s << false;
    // Windows drops trailing dots and spaces from a name, so "Page." and "Page " would both reach
    // Page.
    QTest::newRow("trailing dot") << u"Page."_s << false;
    QTest::newRow("trailing space") << u"Page "_s << false;
    // For COM and LPT the first and last reserved digits stand for the range.
    for (const char* device : { "CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9" })
        QTest::addRow("%s", device) << QString::fromLatin1(device) << false;
    QTest::newRow("device in small letters") << u"con"_s << false;
    QTest::newRow("device in mixed case") << u"Lpt3"_s << false;
    QTest::newRow("device with an extension") << u"NUL.txt"_s << false;
    QTest::newRow("device with two extensions") << u"aux.tar.gz"_s << false;
    // The space before the dot does not count either: "PRN " is still the device.
    QTest::newRow("device, space, extension") << u"PRN .log"_s << false;
    // Windows treats the superscript digits one, two and three as digits in device names.
    QTest::newRow("device with a superscript digit") << u"COM\u00B9"_s << false;
}

void FileSystemWinTest::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);

    QCOMPARE(IsPlainFileName(name), plain);
}

void FileSystemWinTest::versionsFollowTheFile()
{
    const FileSystemObject fileSystem;
    QCOMPARE(fileSystem.VersionOf(Path(u"Page"_s)).kind, FileVersion::Kind::Missing);
    // A missing folder on the way counts as a missing file as well, not as an error.
    QCOMPARE(fileSystem.VersionOf(Path(u"gone\\Page"_s)).kind, FileVersion::Kind::Missing);

    const auto stream
        = fileSystem.OpenTextFile(Path(u"Page"_s), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->Write(u"first"_s);
    // Until Close the stream tells the version found at the open, here no file at all, although
    // text has been written.
    QCOMPARE(stream->Version().kind, FileVersion::Kind::Missing);
    stream->Close();
    const FileVersion written = stream->Version();
    QCOMPARE(written.kind, FileVersion::Kind::Present);
    // "first" takes one byte for each character in this format.
    QCOMPARE(written.size, 5);
    QCOMPARE(fileSystem.VersionOf(Path(u"Page"_s)), written);
    {
        const auto reading = fileSystem.OpenTextFile(
            Path(u"Page"_s), IOMode::ForReading, false, TextFormat::Ascii);
        QCOMPARE(reading->Version(), written);
    }
    // Held by another program without sharing, the file still tells its
    // version.
    {
        // A sharing of 0 blocks opens for reading, writing or deleting, but Windows still lets
        // others query a file's attributes, so the version must be found without reading the
        // content.
        const Holder holder(Path(u"Page"_s), GENERIC_READ, 0);
        QVERIFY(holder.IsOpen());
        QCOMPARE(fileSystem.VersionOf(Path(u"Page"_s)), written);
    }

    // Another program's write makes another version, even at the same size.
    Write(u"Page"_s, "other");
    // "other" and "first" are both 5 bytes long, so the difference must come from something other
    // than the size.
    QVERIFY(fileSystem.VersionOf(Path(u"Page"_s)) != written);
}

void FileSystemWinTest::writeRefusesAnotherVersion_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("beforeOpen");

    // Two moments and five changes make ten rows, named like "deleted before the close".
    for (const bool beforeOpen : { true, false }) {
        const char* when = beforeOpen ? "before the open" : "before the close";
        for (const char* change : { "rewritten", "replaced", "deleted", "created", "unreadable" })
            QTest::addRow("%s %s", change, when) << QString::fromLatin1(change) << beforeOpen;
    }
}

void FileSystemWinTest::writeRefusesAnotherVersion()
{
    QFETCH(QString, change);
    QFETCH(bool, beforeOpen);
    const FileSystemObject fileSystem;
    const QString page = Path(u"Page"_s);
    if (change != u"created")
        Write(u"Page"_s, "known");
    // For "created" there is no file yet, so the known version is Missing and the change is that a
    // file appears.
    FileVersion known = fileSystem.VersionOf(page);
    // The file itself stays untouched in this case, as changeIt has no branch for it. A known
    // version that could not be read must be refused even so.
    if (change == u"unreadable")
        known.kind = FileVersion::Kind::Unreadable;
    // Each leaves the file at a version other than the known one.
    const auto changeIt = [&] {
        if (change == u"rewritten" || change == u"created") {
            Write(u"Page"_s, "changed outside");
        } else if (change == u"replaced") {
            // The replacement holds the same bytes as the page, so neither size nor content gives
            // it away; the version has to tell the two files apart in another way.
            Write(u"Other"_s, "known");
            QVERIFY(MoveFileExW(reinterpret_cast<const wchar_t*>(Path(u"Other"_s).utf16()),
                reinterpret_cast<const wchar_t*>(page.utf16()), MOVEFILE_REPLACE_EXISTING));
        } else if (change == u"deleted") {
            QVERIFY(QFile::remove(page));
        }
    };

    if (beforeOpen)
        changeIt();
    // The try spans open, write and close, so a change made before the open may be reported at any
    // of them. One made before the close comes after the open and the write have passed, which
    // leaves it to Close to notice.
    try {
        const auto stream
            = fileSystem.OpenTextFile(page, IOMode::ForWriting, true, TextFormat::Ascii, known);
        stream->Write(u"mine"_s);
        if (!beforeOpen)
            changeIt();
        stream->Close();
        QFAIL("the write went ahead");
    } catch (const FileChangedError& error) {
        QCOMPARE(error.Path(), page);
    }
    // What the refused write has to leave alone: "changed outside", "known", or "(missing)" when
    // the file was deleted.
    const QByteArray outside = Read(u"Page"_s);
    QVERIFY(outside != "mine");
    // Only save names are looked for, because the other files differ from row to row.
    QCOMPARE(Listing().filter(u"quillory-save-"_s), QStringList());

    // Deleting with the same known version is refused too. In the deleted rows that means a
    // FileChangedError, not the usual error for a missing file.
    QVERIFY_THROWS_EXCEPTION(FileChangedError, fileSystem.DeleteFile(page, false, known));
    QCOMPARE(Read(u"Page"_s), outside);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FileSystemWinTest)
#include "file_system_win_test.moc"
