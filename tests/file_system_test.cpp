#include "platform/file_system.h"

#include "platform/platform_error.h"
#include "platform/unfinished_writes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What flock fails with while a test wants locks to fail; 0 lets them work.
int FailingLocks = 0;

// How many of the next files to be locked are removed just before, as the
// clean-up of another instance, or of another thread's first save in the
// folder, removes a leftover.
int RemovedBeforeLock = 0;

} // namespace

// Stands in front of the system's flock for the whole test program, the file
// layer included, as a preloaded library would.
extern "C" int flock(int fd, int operation)
{
    if (FailingLocks != 0) {
        errno = FailingLocks;
        return -1;
    }
    if (RemovedBeforeLock > 0) {
        --RemovedBeforeLock;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        char path[4096];
        const ssize_t length = readlink(link.constData(), path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            unlink(path);
        }
    }
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace {

// While set, each rename of a save's temporary file first tries the lock that
// the clean-up of another instance would take, and notes when it got it.
bool TryLockAtRename = false;
bool UnlockedAtRename = false;

} // namespace

// While set, the folders that renames placed files in and the folders synced,
// in order: "rename FOLDER" and "sync FOLDER", each folder's path resolved.
bool NoteSyncs = false;
QStringList Syncs;

QString ResolvedFolder(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Stands in front of the system's fsync, as flock above.
extern "C" int fsync(int fd)
{
    if (NoteSyncs) {
        const QString path = QFile::symLinkTarget(u"/proc/self/fd/"_s + QString::number(fd));
        if (QFileInfo(path).isDir())
            Syncs.append(u"sync "_s + ResolvedFolder(path));
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

// Run once by the next swap or rename of a save's temporary file into place,
// just before it: another program's change after the write's last check.
std::function<void()> AtPlacing;

// Stands in front of the system's rename, as flock above.
extern "C" int rename(const char* from, const char* to)
{
    if (AtPlacing && IsSaveFileName(QFileInfo(QFile::decodeName(from)).fileName()))
        std::exchange(AtPlacing, nullptr)();
    if (NoteSyncs)
        Syncs.append(u"rename "_s + ResolvedFolder(QFileInfo(QFile::decodeName(to)).path()));
    if (TryLockAtRename && IsSaveFileName(QFileInfo(QFile::decodeName(from)).fileName())) {
        const int fd = open(from, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
            UnlockedAtRename = true;
        if (fd >= 0)
            close(fd);
    }
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

// Stands in front of the system's renameat2, as flock above.
extern "C" int renameat2(
    int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (AtPlacing && IsSaveFileName(QFileInfo(QFile::decodeName(from)).fileName()))
        std::exchange(AtPlacing, nullptr)();
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromFolder, from, toFolder, to, flags);
}

class FileSystemTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void errorsCarryDescriptionAndPath_data();
    void errorsCarryDescriptionAndPath();
    void unclosedWriteLeavesFileAsItWas();
    void leftoversOfUnfinishedWritesAreRemoved_data();
    void leftoversOfUnfinishedWritesAreRemoved();
    void listingLeavesOutUnfinishedWrites();
    void lockThatCannotBeTakenNeverLoops_data();
    void lockThatCannotBeTakenNeverLoops();
    void temporaryFileRemovedBeforeItsLockIsMadeAgain();
    void temporaryFileIsLockedUntilInPlace();
    void writeKeepsOwnerAndGroup();
    void writeGoesThroughLinks_data();
    void writeGoesThroughLinks();
    void replacementReachesTheDiskWhereTheLinksLead_data();
    void replacementReachesTheDiskWhereTheLinksLead();
    void versionsFollowTheFile();
    void writeRefusesAnotherVersion_data();
    void writeRefusesAnotherVersion();
    void fileThreadKeepsItsDescriptorsToItself();

private:
    QString Path(const QString& name) const { return m_folder->path() + u"/"_s + name; }
    QByteArray Read(const QString& name) const;
    void Write(const QString& name, const QByteArray& content) const;

    QStringList Entries(const QString& folder = QString()) const;
    void Save(const QString& name, const QString& text) const;

    std::unique_ptr<QTemporaryDir> m_folder;
};

QStringList FileSystemTest::Entries(const QString& folder) const
{
    QStringList names
        = QDir(Path(folder))
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

void FileSystemTest::Save(const QString& name, const QString& text) const
{
    const auto stream
        = FileSystemObject().OpenTextFile(Path(name), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->Write(text);
    stream->Close();
}

void FileSystemTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QByteArray FileSystemTest::Read(const QString& name) const
{
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void FileSystemTest::Write(const QString& name, const QByteArray& content) const
{
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void FileSystemTest::errorsCarryDescriptionAndPath_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("listing a missing folder")
        << u"GetFolder"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("listing a file") << u"GetFolder"_s << u"file"_s << u"Not a directory"_s;
    QTest::newRow("making a folder that exists")
        << u"CreateFolder"_s << u"folder"_s << u"File exists"_s;
    QTest::newRow("deleting a missing file")
        << u"DeleteFile"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("reading a missing file")
        << u"OpenTextFile"_s << u"gone"_s << u"No such file or directory"_s;
    QTest::newRow("reading a folder") << u"OpenTextFile"_s << u"folder"_s << u"Is a directory"_s;
    QTest::newRow("writing into a missing folder")
        << u"OpenTextFile for writing"_s << u"gone/file"_s << u"No such file or directory"_s;
}

void FileSystemTest::errorsCarryDescriptionAndPath()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, description);
    Write(u"file"_s, "content");
    QVERIFY(QDir().mkpath(Path(u"folder"_s)));

    const FileSystemObject fileSystem;
    try {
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
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), description);
        QCOMPARE(error.Path(), Path(name));
        QCOMPARE(QString::fromUtf8(error.what()), Path(name) + u": "_s + description);
    }
}

void FileSystemTest::unclosedWriteLeavesFileAsItWas()
{
    Write(u"file"_s, "old");
    {
        const auto stream = FileSystemObject().OpenTextFile(
            Path(u"file"_s), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->Write(u"new content"_s);
        QCOMPARE(Read(u"file"_s), QByteArray("old"));
    }

    QCOMPARE(Read(u"file"_s), QByteArray("old"));
    QCOMPARE(
        QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"file"_s });
}

void FileSystemTest::leftoversOfUnfinishedWritesAreRemoved_data()
{
    QTest::addColumn<bool>("atStart");

    QTest::newRow("at the start") << true;
    QTest::newRow("at the first save") << false;
}

void FileSystemTest::leftoversOfUnfinishedWritesAreRemoved()
{
    QFETCH(bool, atStart);
    Write(u".quillory-save-dead"_s, "left by a crash of an earlier version");
    Write(u"~syncthing~quillory-save-0badf00d.tmp"_s, "left by a crash");
    Write(u"~syncthing~quillory-save-5ea1ed.tmp"_s, "another instance is writing this");
    Write(u".syncthing..quillory-save-84ea813866cc51b9.tmp"_s, QByteArray(343, '\0'));
    Write(u".syncthing.Page.tmp"_s, "a sync tool is copying this in");
    Write(u".syncthing.Gone.tmp"_s, "a sync tool gave this up");
    Write(u".Gone.~1a2b3c4d"_s, "another sync tool gave this up");
    for (const QString& name : { u".syncthing.Gone.tmp"_s, u".Gone.~1a2b3c4d"_s }) {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }
    Write(u".quillory-other"_s, "not ours");
    // A user's own file that only looks like one of ours is a page.
    Write(u".quillory-save-MyNotes"_s, "mine");
    // A save in progress in another program holds its lock.
    const int live = open(
        QFile::encodeName(Path(u"~syncthing~quillory-save-5ea1ed.tmp"_s)).constData(), O_RDONLY);
    QVERIFY(live >= 0);
    QCOMPARE(flock(live, LOCK_EX), 0);
    // The lock is per open file; it must outlive this process's own check.
    const auto holder = qScopeGuard([live] { close(live); });

    if (atStart) {
        FileSystemObject().RemoveUnfinishedSaves(m_folder->path() + u"/"_s);
    } else {
        Save(u"Page"_s, u"text"_s);
        QCOMPARE(Read(u"Page"_s), QByteArray("text"));
    }

    QStringList left = Entries();
    left.removeOne(u"Page"_s);
    QCOMPARE(left,
        (QStringList { u".quillory-other"_s, u".quillory-save-MyNotes"_s, u".syncthing.Page.tmp"_s,
            u"~syncthing~quillory-save-5ea1ed.tmp"_s }));
}

void FileSystemTest::listingLeavesOutUnfinishedWrites()
{
    Write(u"Page"_s, "a page");
    Write(u".Hidden"_s, "a hidden page");
    Write(u"~syncthing~quillory-save-5ea1ed.tmp"_s, "a save");
    Write(u".quillory-save-5ea1ed"_s, "an earlier version's save");
    Write(u".syncthing.Page.tmp"_s, "a sync tool's copy");
    Write(u"Page.!sync"_s, "another sync tool's copy");
    QVERIFY(QDir().mkpath(Path(u"Folder"_s)));

    QStringList names;
    for (const File& file : FileSystemObject().GetFolder(m_folder->path()).Files())
        names << file.Name();
    names.sort();

    QCOMPARE(names, (QStringList { u".Hidden"_s, u"Page"_s }));
    for (const QString& name : Entries()) {
        if (name != u"Folder")
            QCOMPARE(IsPlainFileName(name), names.contains(name));
    }
}

void FileSystemTest::lockThatCannotBeTakenNeverLoops_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");

    QTest::newRow("no lock daemon: saved unlocked") << ENOLCK << QString();
    QTest::newRow("locks not supported: saved unlocked") << EINVAL << QString();
    QTest::newRow("always held by another: fails")
        << EWOULDBLOCK << u"Resource temporarily unavailable"_s;
}

void FileSystemTest::lockThatCannotBeTakenNeverLoops()
{
    QFETCH(int, error);
    QFETCH(QString, description);
    Write(u"Page"_s, "old");
    FailingLocks = error;
    const auto restore = qScopeGuard([] { FailingLocks = 0; });

    try {
        Save(u"Page"_s, u"new"_s);
        QVERIFY2(description.isEmpty(), "the save did not fail");
        QCOMPARE(Read(u"Page"_s), QByteArray("new"));
    } catch (const PlatformError& failure) {
        QCOMPARE(failure.Description(), description);
        QCOMPARE(Read(u"Page"_s), QByteArray("old"));
    }
    QCOMPARE(Entries(), QStringList { u"Page"_s });
}

void FileSystemTest::temporaryFileRemovedBeforeItsLockIsMadeAgain()
{
    Write(u"Page"_s, "old");
    RemovedBeforeLock = 2;
    const auto restore = qScopeGuard([] { RemovedBeforeLock = 0; });
    Save(u"Page"_s, u"new"_s);
    QCOMPARE(Read(u"Page"_s), QByteArray("new"));
    QCOMPARE(Entries(), QStringList { u"Page"_s });
}

void FileSystemTest::temporaryFileIsLockedUntilInPlace()
{
    Write(u"Page"_s, "old");
    TryLockAtRename = true;
    UnlockedAtRename = false;
    const auto restore = qScopeGuard([] { TryLockAtRename = false; });
    Save(u"Page"_s, u"new"_s);
    QVERIFY(!UnlockedAtRename);
    QCOMPARE(Read(u"Page"_s), QByteArray("new"));
}

void FileSystemTest::writeKeepsOwnerAndGroup()
{
    if (geteuid() != 0)
        QSKIP("only root can give a file to another user");
    Write(u"Page"_s, "old");
    const QByteArray path = QFile::encodeName(Path(u"Page"_s));
    // The owner of nobody's files on Debian; any user but root shows it.
    constexpr uid_t Nobody = 65534;
    QCOMPARE(chown(path.constData(), Nobody, Nobody), 0);
    QCOMPARE(chmod(path.constData(), 0640), 0);

    Save(u"Page"_s, u"new"_s);

    struct stat status;
    QCOMPARE(stat(path.constData(), &status), 0);
    QCOMPARE(status.st_uid, Nobody);
    QCOMPARE(status.st_gid, gid_t(Nobody));
    QCOMPARE(int(status.st_mode & 07777), 0640);
    QCOMPARE(Read(u"Page"_s), QByteArray("new"));
}

void FileSystemTest::writeGoesThroughLinks_data()
{
    // Links as (name, target) in the order they are made; the page is "Page".
    using Links = QList<std::pair<QString, QString>>;
    QTest::addColumn<Links>("links");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("description");

    QTest::newRow("link into another folder")
        << Links { { u"Page"_s, u"../synced/Page"_s } } << u"synced/Page"_s << QString();
    QTest::newRow("absolute link")
        << Links { { u"Page"_s, u"@/synced/Page"_s } } << u"synced/Page"_s << QString();
    QTest::newRow("chain of links")
        << Links { { u"Page"_s, u"Middle"_s }, { u"Middle"_s, u"../synced/Page"_s } }
        << u"synced/Page"_s << QString();
    QTest::newRow("dangling link makes its file")
        << Links { { u"Page"_s, u"../synced/New"_s } } << u"synced/New"_s << QString();
    QTest::newRow("loop of links fails")
        << Links { { u"Page"_s, u"Other"_s }, { u"Other"_s, u"Page"_s } } << QString()
        << u"Too many levels of symbolic links"_s;
}

void FileSystemTest::writeGoesThroughLinks()
{
    using Links = QList<std::pair<QString, QString>>;
    QFETCH(Links, links);
    QFETCH(QString, target);
    QFETCH(QString, description);
    QVERIFY(QDir().mkpath(Path(u"pages"_s)));
    QVERIFY(QDir().mkpath(Path(u"synced"_s)));
    Write(u"synced/Page"_s, "old");
    for (auto [name, to] : links) {
        to.replace(u"@"_s, m_folder->path());
        QVERIFY(QFile::link(to, Path(u"pages/"_s + name)));
    }
    const QStringList pagesBefore = Entries(u"pages"_s);
    const QString page = u"pages/Page"_s;

    try {
        const auto stream = FileSystemObject().OpenTextFile(
            Path(page), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->Write(u"new"_s);
        // Until it takes the file's place, the new content stands beside the
        // file, where the links lead, under a name that sync tools skip.
        QCOMPARE(Entries(u"pages"_s), pagesBefore);
        const QStringList saving
            = Entries(u"synced"_s).filter(QRegularExpression(u"^~syncthing~.*\\.tmp$"_s));
        QCOMPARE(saving.size(), 1);
        stream->Close();
        QVERIFY2(description.isEmpty(), "the save did not fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.Description(), description);
    }

    // The links are as they were, and no temporary file is left anywhere.
    QCOMPARE(Entries(u"pages"_s), pagesBefore);
    for (const auto& [name, to] : links)
        QVERIFY(QFileInfo(Path(u"pages/"_s + name)).isSymLink());
    QStringList synced = { u"Page"_s };
    if (!target.isEmpty() && target != u"synced/Page") {
        synced.append(QFileInfo(target).fileName());
        synced.sort();
    }
    QCOMPARE(Entries(u"synced"_s), synced);
    if (target.isEmpty()) {
        QCOMPARE(Read(u"synced/Page"_s), QByteArray("old"));
        return;
    }
    QCOMPARE(Read(target), QByteArray("new"));
    QCOMPARE(Read(page), QByteArray("new"));

    // Deleting the page takes the file the links lead to and keeps them.
    FileSystemObject().DeleteFile(Path(page));
    QVERIFY(QFileInfo(Path(page)).isSymLink());
    QVERIFY(!QFileInfo::exists(Path(target)));
}

void FileSystemTest::replacementReachesTheDiskWhereTheLinksLead_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<TextStream::Placing>("placing");

    QTest::newRow("page, synced at its close") << false << TextStream::Placing::Synced;
    QTest::newRow("linked page, synced at its close") << true << TextStream::Placing::Synced;
    QTest::newRow("page, its folder synced later") << false << TextStream::Placing::SyncedLater;
    // The caller syncs the pages folder, which holds only the link: the
    // folder where the link leads is synced by the close.
    QTest::newRow("linked page, its folder synced later")
        << true << TextStream::Placing::SyncedLater;
}

// A replacement is on the disk once the folder that holds the file's new name
// is synced after the rename: at the close, or at the caller's later sync of
// the page's folder.
void FileSystemTest::replacementReachesTheDiskWhereTheLinksLead()
{
    QFETCH(bool, linked);
    QFETCH(TextStream::Placing, placing);
    QVERIFY(QDir().mkpath(Path(u"pages"_s)));
    QVERIFY(QDir().mkpath(Path(u"synced"_s)));
    const QString file = linked ? u"synced/Page"_s : u"pages/Page"_s;
    Write(file, "old");
    if (linked)
        QVERIFY(QFile::link(u"../synced/Page"_s, Path(u"pages/Page"_s)));
    const FileSystemObject fileSystem;

    NoteSyncs = true;
    Syncs.clear();
    const auto stop = qScopeGuard([] { NoteSyncs = false; });
    const auto stream = fileSystem.OpenTextFile(
        Path(u"pages/Page"_s), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->Write(u"new"_s);
    stream->Close(TextStream::ShortPatience, placing);
    if (placing == TextStream::Placing::SyncedLater)
        fileSystem.SyncFolder(Path(u"pages"_s));
    NoteSyncs = false;

    QCOMPARE(Read(file), QByteArray("new"));
    const QString folder = ResolvedFolder(QFileInfo(Path(file)).path());
    const qsizetype renamed = Syncs.lastIndexOf(u"rename "_s + folder);
    QVERIFY2(renamed >= 0, qPrintable(Syncs.join(u"; "_s)));
    QVERIFY2(
        Syncs.indexOf(u"sync "_s + folder, renamed) > renamed, qPrintable(Syncs.join(u"; "_s)));
}

void FileSystemTest::versionsFollowTheFile()
{
    const FileSystemObject fileSystem;
    QCOMPARE(fileSystem.VersionOf(Path(u"Page"_s)).kind, FileVersion::Kind::Missing);
    QCOMPARE(fileSystem.VersionOf(Path(u"gone/Page"_s)).kind, FileVersion::Kind::Missing);

    const auto stream
        = fileSystem.OpenTextFile(Path(u"Page"_s), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->Write(u"first"_s);
    QCOMPARE(stream->Version().kind, FileVersion::Kind::Missing);
    stream->Close();
    const FileVersion written = stream->Version();
    QCOMPARE(written.kind, FileVersion::Kind::Present);
    QCOMPARE(written.size, 5);
    QCOMPARE(fileSystem.VersionOf(Path(u"Page"_s)), written);

    const auto reading
        = fileSystem.OpenTextFile(Path(u"Page"_s), IOMode::ForReading, false, TextFormat::Ascii);
    QCOMPARE(reading->Version(), written);

    // Another program's write makes another version, even at the same size.
    Write(u"Page"_s, "other");
    QVERIFY(fileSystem.VersionOf(Path(u"Page"_s)) != written);
}

void FileSystemTest::writeRefusesAnotherVersion_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("when");

    for (const char* when : { "before the open", "before the close" }) {
        for (const char* change : { "rewritten", "replaced", "deleted", "created", "unreadable" })
            QTest::addRow("%s %s", change, when)
                << QString::fromLatin1(change) << QString::fromLatin1(when);
    }
    // After the last check, as another program's save can come: a file put in
    // place, or taken away. (A rewrite of the same file in that moment is not
    // seen.)
    for (const char* change : { "replaced", "deleted", "created" })
        QTest::addRow("%s at the rename", change)
            << QString::fromLatin1(change) << u"at the rename"_s;
}

void FileSystemTest::writeRefusesAnotherVersion()
{
    QFETCH(QString, change);
    QFETCH(QString, when);
    const FileSystemObject fileSystem;
    const QString page = Path(u"Page"_s);
    if (change != u"created")
        Write(u"Page"_s, "known");
    FileVersion known = fileSystem.VersionOf(page);
    if (change == u"unreadable")
        known.kind = FileVersion::Kind::Unreadable;
    // Each leaves the file at a version other than the known one.
    const auto changeIt = [&] {
        if (change == u"rewritten" || change == u"created") {
            Write(u"Page"_s, "changed outside");
        } else if (change == u"replaced") {
            Write(u"Other"_s, "known");
            QCOMPARE(rename(QFile::encodeName(Path(u"Other"_s)).constData(),
                         QFile::encodeName(page).constData()),
                0);
        } else if (change == u"deleted") {
            QVERIFY(QFile::remove(page));
        }
    };

    if (when == u"before the open")
        changeIt();
    try {
        const auto stream
            = fileSystem.OpenTextFile(page, IOMode::ForWriting, true, TextFormat::Ascii, known);
        stream->Write(u"mine"_s);
        if (when == u"before the close")
            changeIt();
        else if (when == u"at the rename")
            AtPlacing = changeIt;
        stream->Close();
        AtPlacing = nullptr;
        QFAIL("the write went ahead");
    } catch (const FileChangedError& error) {
        AtPlacing = nullptr;
        QCOMPARE(error.Path(), page);
    }
    const QByteArray outside = Read(u"Page"_s);
    QVERIFY(outside != "mine");
    QCOMPARE(Entries().filter(u"quillory-save-"_s), QStringList());

    QVERIFY_THROWS_EXCEPTION(FileChangedError, fileSystem.DeleteFile(page, false, known));
    QCOMPARE(Read(u"Page"_s), outside);
}

void FileSystemTest::fileThreadKeepsItsDescriptorsToItself()
{
    Write(u"Before"_s, "opened before");
    Write(u"Inside"_s, "opened inside");
    const int before = open(QFile::encodeName(Path(u"Before"_s)).constData(), O_RDONLY);
    QVERIFY(before >= 0);
    const auto closeBefore = qScopeGuard([before] { close(before); });

    // The thread reads what was open when it started, and what it opens is
    // never a descriptor of the caller's.
    int inside = -1;
    char seen[13] = {};
    const QByteArray insidePath = QFile::encodeName(Path(u"Inside"_s));
    StartFileThread([&] {
        if (pread(before, seen, sizeof seen, 0) != sizeof seen)
            return;
        inside = open(insidePath.constData(), O_RDONLY);
    }).join();
    QCOMPARE(QByteArray(seen, sizeof seen), QByteArray("opened before"));
    QVERIFY(inside >= 0);
    QCOMPARE(fcntl(inside, F_GETFD), -1);

    // The calling thread still shares its own table with its other threads.
    const int after = open(QFile::encodeName(Path(u"Before"_s)).constData(), O_RDONLY);
    QVERIFY(after >= 0);
    ssize_t count = -1;
    std::thread([&] { count = pread(after, seen, sizeof seen, 0); }).join();
    close(after);
    QCOMPARE(count, ssize_t(sizeof seen));
}

QTEST_GUILESS_MAIN(FileSystemTest)
#include "file_system_test.moc"
