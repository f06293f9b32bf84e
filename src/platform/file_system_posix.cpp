#include "platform/file_system.h"

#include "platform/code_page.h"
#include "platform/file_name.h"
#include "platform/platform_error.h"
#include "platform/unfinished_writes.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many symbolic links as the system itself follows in one path.
constexpr int MostLinks = 40;

// New names tried for a temporary file before a save gives up; a clash is as
// rare as two equal 64-bit random numbers.
constexpr int MostTemporaryNames = 100;

[[noreturn]] void ThrowErrno(const QString& path)
{
    throw PlatformError::FromErrno(errno, path);
}

[[noreturn]] void ThrowError(int error, const QString& path)
{
    throw PlatformError::FromErrno(error, path);
}

[[noreturn]] void ThrowChanged(const QString& path)
{
    throw FileChangedError(
        QStringLiteral("The file is not the version that was last read or written"), path);
}

// The bytes the system knows the path by. A string that stands for no bytes
// can name no file.
QByteArray PathBytes(const QString& path)
{
    std::optional<QByteArray> bytes = EncodeFileName(path);
    if (!bytes)
        ThrowError(EINVAL, path);
    return *std::move(bytes);
}

QByteArray FolderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

FileVersion VersionFrom(const struct stat& status)
{
    return { FileVersion::Kind::Present, quint64(status.st_dev), quint64(status.st_ino),
        qint64(status.st_size),
        qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
        qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec };
}

FileVersion VersionAt(const QByteArray& path)
{
    struct stat status;
    if (stat(path.constData(), &status) == 0)
        return VersionFrom(status);
    FileVersion version;
    if (errno != ENOENT && errno != ENOTDIR)
        version.kind = FileVersion::Kind::Unreadable;
    return version;
}

// A version that could not be read stands for content never seen, which no
// write may replace.
bool IsStill(const QByteArray& path, const FileVersion& expected)
{
    return expected.kind != FileVersion::Kind::Unreadable && VersionAt(path) == expected;
}

// Where the symbolic links that path may be lead: the file a write must
// replace so that the links stay. A link that leads nowhere gives the path
// where its file would be. Throws PlatformError (with Path) when a link
// cannot be read, or on a loop.
QByteArray FollowLinks(const QByteArray& path, const QString& Path)
{
    QByteArray target = path;
    for (int links = 0;; ++links) {
        struct stat status;
        if (lstat(target.constData(), &status) != 0) {
            if (errno == ENOENT)
                return target;
            ThrowErrno(Path);
        }
        if (!S_ISLNK(status.st_mode))
            return target;
        if (links == MostLinks)
            ThrowError(ELOOP, Path);
        QByteArray link(
            qsizetype(status.st_size > 0 ? status.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t length = readlink(target.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            ThrowErrno(Path);
        if (length == link.size())
            ThrowError(ENAMETOOLONG, Path);
        link.truncate(length);
        target = link.startsWith('/') ? link : FolderOf(target) + link;
    }
}

// Puts a rename or deletion in the folder on the disk, so that it survives a
// power cut as the file's data does. Some file systems cannot sync a folder;
// the change is made all the same, so a failure here is no failed save.
void SyncFolder(const QByteArray& folder)
{
    const int fd
        = open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// A file-size limit below a page's size would otherwise end the program at
// the write; ignored, the write fails with "File too large" and the save
// reports it. Done once per process, and only when no one handles the signal.
void IgnoreFileSizeSignal()
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    static pid_t doneIn = 0;
    if (doneIn == getpid())
        return;
    doneIn = getpid();
    struct sigaction current { };
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

// Read-only means no write permission bit at all, so that it holds for root
// too, who could otherwise write anything; for other users the system's own
// check counts as well.
bool IsReadOnly(const QByteArray& path, const struct stat& status)
{
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
        || faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0;
}

// A write never replaces a folder or a read-only file.
void CheckReplaceable(const QByteArray& target, const struct stat& status, const QString& Path)
{
    if (S_ISDIR(status.st_mode))
        ThrowError(EISDIR, Path);
    if (IsReadOnly(target, status))
        ThrowError(EACCES, Path);
}

int OpenForReading(int directory, const QByteArray& path, int flags)
{
    // O_NOATIME spares the disk a write for every page read by a backlinks
    // scan; the system allows it only to the file's owner.
    int fd = openat(directory, path.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = openat(directory, path.constData(), flags);
    return fd;
}

// Removes the files of unfinished writes that nobody finishes any more from
// the folder: the temporary files that a killed or crashed program left, and
// the sync tools' abandoned copies (see IsAbandonedSyncToolCopy). A save in progress holds a lock
// on its temporary file, so another running instance's unfinished save is
// left alone. Done once per folder and run, at the start or on the first
// write there, so that a save costs no listing.
void RemoveLeftoverTemporaryFiles(const QByteArray& folder)
{
    // Pages save from more than one thread. The set is never destroyed: a
    // save that the end of the program waits for may come after the
    // program's own objects have gone.
    static std::mutex lock;
    static QSet<QByteArray>& cleaned = *new QSet<QByteArray>;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (cleaned.contains(folder))
            return;
        cleaned.insert(folder);
    }

    DIR* directory = opendir(folder.isEmpty() ? "." : folder.constData());
    if (!directory)
        return;
    const int directoryFd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        const QString name = DecodeFileName(entry->d_name);
        if (!IsUnfinishedWriteName(name))
            continue;
        const int fd
            = openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && (IsSaveFileName(name) ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                     : IsAbandonedSyncToolCopy(name, VersionFrom(status).modified)))
            unlinkat(directoryFd, entry->d_name, 0);
        close(fd);
    }
    closedir(directory);
}

// A save's temporary file: the descriptor its content is written through, and
// the one that holds its lock. The lock is held through a descriptor that only
// reads, from before the file has its content until after it has taken the
// page's place, so that a clean-up of leftovers never takes it; the writing
// one is closed before the rename, so that the notice its close gives names
// the temporary file, not the page (a watcher takes a write closed under the
// page's name for another program's).
struct TemporaryFile {
    int write = -1;
    int lock = -1;
};

// Makes a new temporary file in folder, locked against the clean-up of other
// instances where the file system gives locks; path receives its name.
TemporaryFile CreateTemporaryFile(
    const QByteArray& folder, mode_t mode, const QString& target, QByteArray& path)
{
    for (int attempt = 1;; ++attempt) {
        path = folder + NewSaveFileName().toLatin1();
        TemporaryFile file;
        file.write = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file.write < 0) {
            if (errno == EEXIST && attempt < MostTemporaryNames)
                continue;
            ThrowErrno(target);
        }
        // A file that its own mode keeps from being read (a umask that
        // leaves the owner no reading) is locked through the writing
        // descriptor, until its close.
        file.lock = open(path.constData(), O_RDONLY | O_CLOEXEC);
        const int lock = file.lock >= 0 ? file.lock : file.write;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            // A clean-up may have taken the file for a leftover and removed
            // it between the open and the lock (another instance's, or
            // another thread's first save in the folder): then the lock holds
            // a file that has no name any more, and a new one is made.
            struct stat status;
            if (fstat(lock, &status) != 0 || status.st_nlink > 0)
                return file;
            close(file.write);
            if (file.lock >= 0)
                close(file.lock);
            if (attempt == MostTemporaryNames)
                ThrowError(ENOENT, target);
            continue;
        }
        const int error = errno;
        // A file system without locks (NFS with no lock daemon, say) cannot
        // keep the clean-up of another instance off the new file. That is
        // rare and only makes the rename fail, so the save goes on unlocked.
        if (error != EWOULDBLOCK)
            return file;
        // Another instance's clean-up got to the new file first and is
        // deleting it: start again with another name.
        close(file.write);
        if (file.lock >= 0)
            close(file.lock);
        unlink(path.constData());
        if (attempt == MostTemporaryNames)
            ThrowError(error, target);
    }
}

} // namespace

struct TextStream::Native {
    Native(int fd, IOMode mode, QString path)
        : m_fd(fd)
        , m_mode(mode)
        , m_path(std::move(path))
    {
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { Discard(); }

    void Discard() noexcept;
    void ReadWholeFile();
    void PutInPlace();

    int m_fd;
    // For writing: the descriptor that holds the temporary file's lock, when
    // it is not m_fd (see TemporaryFile).
    int m_lockFd = -1;
    IOMode m_mode;
    QString m_path;
    FileVersion m_version;

    // For reading
    qsizetype m_size = 0;
    bool m_read = false;
    QByteArray m_content;
    qsizetype m_position = 0;

    // For writing: the file the new content replaces (the end of the page's
    // links), the temporary file that holds it until then, and what the old
    // file had that the new one keeps.
    QByteArray m_target;
    QByteArray m_temporaryPath;
    std::optional<FileVersion> m_expected;
    int m_keptMode = -1;
    bool m_keepOwner = false;
    uid_t m_owner = 0;
    gid_t m_group = 0;
};

TextStream::TextStream(std::unique_ptr<Native> native)
    : m_native(std::move(native))
{
}

TextStream::~TextStream() = default;

void TextStream::Native::Discard() noexcept
{
    if (m_fd < 0 && m_lockFd < 0)
        return;
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temporaryPath.isEmpty())
        unlink(m_temporaryPath.constData());
    if (m_lockFd >= 0)
        close(m_lockFd);
    m_lockFd = -1;
}

void TextStream::Write(QStringView Text)
{
    const Native& n = *m_native;
    if (n.m_fd < 0 || n.m_mode != IOMode::ForWriting)
        ThrowError(EBADF, n.m_path);
    WriteBytes(EncodeCodePage(Text, n.m_path));
}

void TextStream::WriteBytes(QByteArrayView Bytes)
{
    Native& n = *m_native;
    if (n.m_fd < 0 || n.m_mode != IOMode::ForWriting)
        ThrowError(EBADF, n.m_path);
    const char* data = Bytes.constData();
    qsizetype left = Bytes.size();
    while (left > 0) {
        const ssize_t written = write(n.m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(n.m_path);
        }
        data += written;
        left -= written;
    }
}

// Puts the written content in the place of the file. Another program may put
// a version of its own there between the last check and the rename, which a
// plain rename would replace unseen. Where the file system can swap two names
// at once, the new content is swapped in, which leaves the file it replaced
// under the temporary name: when that is not the file expected, it goes back
// in place and the write is refused. Elsewhere the rename replaces whatever is
// there. Throws FileChangedError or PlatformError; the temporary file is gone
// either way.
void TextStream::Native::PutInPlace()
{
    const QByteArray temporary = m_temporaryPath;
    const char* from = temporary.constData();
    const char* to = m_target.constData();
    // An error of 0 is the file found at another version.
    const auto fail = [this](int error) {
        Discard();
        if (error == 0)
            ThrowChanged(m_path);
        ThrowError(error, m_path);
    };
    // A file system that cannot do the rename asked for falls back to the
    // plain one.
    const auto unsupported
        = [](int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; };
    if (m_expected && m_expected->kind == FileVersion::Kind::Present) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            struct stat replaced;
            if (lstat(from, &replaced) != 0 || quint64(replaced.st_dev) != m_expected->device
                || quint64(replaced.st_ino) != m_expected->file) {
                // Swapped back: the other program's version stays, and this
                // content goes with the temporary name. Should a third change
                // have come between, the other version keeps that name.
                if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0)
                    unlink(from);
                m_temporaryPath.clear();
                fail(0);
            }
            // The file replaced has the temporary name now, and goes with it.
            unlink(from);
            m_temporaryPath.clear();
            Discard();
            return;
        }
        // Gone since the check, which is a change too.
        if (errno == ENOENT)
            fail(0);
        if (!unsupported(errno))
            fail(errno);
    } else if (m_expected && m_expected->kind == FileVersion::Kind::Missing) {
        // Expected not to be there: one made since is not replaced either.
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                fail(0);
            if (!unsupported(errno))
                fail(errno);
        } else {
            m_temporaryPath.clear();
            Discard();
            return;
        }
    }
    if (rename(from, to) != 0)
        fail(errno);
    m_temporaryPath.clear();
    Discard();
}

void TextStream::Close(std::chrono::milliseconds /*Patience*/, Placing When)
{
    // A rename replaces a file whoever holds it open.
    Native& n = *m_native;
    if (n.m_fd < 0)
        ThrowError(EBADF, n.m_path);
    if (n.m_mode == IOMode::ForReading) {
        n.Discard();
        return;
    }
    // The owner first: a change of owner may clear mode bits that the old
    // file had. Only root, or an owner keeping a group of their own, may set
    // them; for anyone else the page becomes the saver's, as with any editor,
    // and that is no failed save.
    if (n.m_keepOwner) {
        const int kept = fchown(n.m_fd, n.m_owner, n.m_group);
        static_cast<void>(kept);
    }
    if (n.m_keptMode >= 0 && fchmod(n.m_fd, mode_t(n.m_keptMode)) != 0)
        ThrowErrno(n.m_path);
    // The data must be on the disk before the rename makes it the file, or a
    // crash could leave the new name on a file without its content.
    if (fdatasync(n.m_fd) != 0)
        ThrowErrno(n.m_path);
    struct stat status;
    if (fstat(n.m_fd, &status) != 0)
        ThrowErrno(n.m_path);
    const int fd = n.m_fd;
    n.m_fd = -1;
    if (close(fd) != 0) {
        const int error = errno;
        n.Discard();
        ThrowError(error, n.m_path);
    }
    // The lock stays until the temporary file has taken the file's place:
    // the clean-up of leftovers (another instance's, or another thread's
    // first save in the folder) takes only files that no one holds.
    // Checked as late as can be, so that a version written meanwhile by
    // another program is not replaced unseen.
    if (n.m_expected && !IsStill(n.m_target, *n.m_expected)) {
        n.Discard();
        ThrowChanged(n.m_path);
    }
    n.PutInPlace();
    // The rename sets the file's change time on most file systems: the
    // version is the one the file has in place, so long as it is still the
    // file written here.
    struct stat placed;
    const bool same = stat(n.m_target.constData(), &placed) == 0 && placed.st_dev == status.st_dev
        && placed.st_ino == status.st_ino;
    n.m_version = VersionFrom(same ? placed : status);
    // A later sync reaches the folder of the name the caller gave, which for
    // a file reached through links is not the folder of the file replaced.
    const QByteArray folder = FolderOf(n.m_target);
    if (When == Placing::Synced || folder != FolderOf(PathBytes(n.m_path)))
        SyncFolder(folder);
}

FileVersion TextStream::Version() const
{
    return m_native->m_version;
}

void TextStream::Native::ReadWholeFile()
{
    if (m_read)
        return;
    if (m_fd < 0 || m_mode != IOMode::ForReading)
        ThrowError(EBADF, m_path);
    // One read takes a whole page; the extra byte shows the end without a
    // second call when the file has not grown since it was opened.
    m_content.resize(m_size + 1);
    qsizetype length = 0;
    for (;;) {
        const ssize_t count
            = read(m_fd, m_content.data() + length, size_t(m_content.size() - length));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(m_path);
        }
        if (count == 0)
            break;
        length += count;
        if (length < m_content.size() && length >= m_size)
            break;
        if (length == m_content.size())
            m_content.resize(m_content.size() * 2);
    }
    m_content.truncate(length);
    m_read = true;
}

bool TextStream::AtEndOfStream()
{
    m_native->ReadWholeFile();
    return m_native->m_position >= m_native->m_content.size();
}

QString TextStream::ReadAll()
{
    return DecodeCodePage(ReadAllBytes());
}

QByteArray TextStream::ReadAllBytes()
{
    Native& n = *m_native;
    n.ReadWholeFile();
    QByteArray rest = n.m_position == 0 ? n.m_content : n.m_content.sliced(n.m_position);
    n.m_position = n.m_content.size();
    return rest;
}

std::vector<File> Folder::Files() const
{
    FolderListing listing(m_path);
    std::vector<File> files;
    while (listing.Next(files, size_t(-1))) { }
    return files;
}

struct FolderListing::Native {
    DIR* directory = nullptr;
    QString path;
};

FolderListing::FolderListing(const QString& Path)
    : m_native(std::make_unique<Native>())
{
    m_native->path = Path;
    m_native->directory = opendir(PathBytes(Path).constData());
    if (!m_native->directory)
        ThrowErrno(Path);
}

FolderListing::~FolderListing()
{
    if (m_native->directory)
        closedir(m_native->directory);
}

bool FolderListing::Next(std::vector<File>& Files, size_t Most)
{
    Native& n = *m_native;
    if (!n.directory)
        return false;
    const int directoryFd = dirfd(n.directory);
    size_t added = 0;
    while (added < Most) {
        errno = 0;
        const dirent* entry = readdir(n.directory);
        if (!entry) {
            const int error = errno;
            closedir(n.directory);
            n.directory = nullptr;
            if (error != 0)
                ThrowError(error, n.path);
            break;
        }
        QString name = DecodeFileName(entry->d_name);
        if (IsUnfinishedWriteName(name))
            continue;
        // The entry's type saves a stat per file; links and file systems that
        // give no type need one.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status;
            regular
                = fstatat(directoryFd, entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular) {
            Files.emplace_back(std::move(name));
            ++added;
        }
    }
    return added > 0;
}

struct FileReader::Native {
    // The folder, opened once, so that each file is reached from it without
    // walking the whole path again.
    int directory = -1;
    QString path;
    std::vector<char> buffer;
};

FileReader::FileReader(const QString& Path)
    : m_native(std::make_unique<Native>())
{
    m_native->path = Path;
    const std::optional<QByteArray> path = EncodeFileName(Path);
    if (path)
        m_native->directory = open(path->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FileReader::~FileReader()
{
    if (m_native->directory >= 0)
        close(m_native->directory);
}

std::optional<QByteArrayView> FileReader::Read(const File& File)
{
    Native& n = *m_native;
    const std::optional<QByteArray> name = EncodeFileName(File.Name());
    if (n.directory < 0 || !name)
        return std::nullopt;
    const int fd = OpenForReading(n.directory, *name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    // As a stream reads: the whole file in one read, with a byte to spare
    // that shows the end unless the file has grown since.
    const size_t size = size_t(status.st_size) + 1;
    if (n.buffer.size() < size)
        n.buffer.resize(size);
    size_t length = 0;
    for (;;) {
        const ssize_t count = read(fd, n.buffer.data() + length, n.buffer.size() - length);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            close(fd);
            ThrowError(error, n.path + File.Name());
        }
        if (count == 0)
            break;
        length += size_t(count);
        if (length < n.buffer.size() && length >= size - 1)
            break;
        if (length == n.buffer.size())
            n.buffer.resize(n.buffer.size() * 2);
    }
    close(fd);
    return QByteArrayView(n.buffer.data(), qsizetype(length));
}

std::thread StartFileThread(std::function<void()> Work)
{
    return std::thread([work = std::move(Work)] {
        // Where the system does not allow it, the thread shares the table,
        // which is only slower.
        unshare(CLONE_FILES);
        work();
    });
}

bool FileSystemObject::FolderExists(const QString& Path) const
{
    const std::optional<QByteArray> path = EncodeFileName(Path);
    struct stat status;
    return path && stat(path->constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

void FileSystemObject::CreateFolder(const QString& Path) const
{
    if (mkdir(PathBytes(Path).constData(), 0777) != 0)
        ThrowErrno(Path);
}

std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(const QString& Path, IOMode Mode,
    bool Create, TextFormat /*Format*/, const std::optional<FileVersion>& Expected) const
{
    const QByteArray path = PathBytes(Path);
    if (Mode == IOMode::ForReading) {
        // Non-blocking, so that a named pipe cannot hold the program up; it is
        // then refused as no regular file.
        const int fd = OpenForReading(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            ThrowErrno(Path);
        struct stat status;
        const int error = fstat(fd, &status) != 0 ? errno
            : S_ISDIR(status.st_mode)             ? EISDIR
            : !S_ISREG(status.st_mode)            ? EINVAL
                                                  : 0;
        if (error != 0) {
            close(fd);
            ThrowError(error, Path);
        }
        auto native = std::make_unique<TextStream::Native>(fd, Mode, Path);
        native->m_size = status.st_size;
        native->m_version = VersionFrom(status);
        return std::unique_ptr<TextStream>(new TextStream(std::move(native)));
    }

    IgnoreFileSizeSignal();
    const QByteArray target = FollowLinks(path, Path);
    if (Expected && !IsStill(target, *Expected))
        ThrowChanged(Path);

    auto native = std::make_unique<TextStream::Native>(-1, Mode, Path);
    struct stat status;
    // The new content of an existing file stays private until it takes the
    // file's permissions at the close; a new file gets what the umask leaves,
    // as any file the program makes.
    mode_t creationMode = 0666;
    if (stat(target.constData(), &status) == 0) {
        CheckReplaceable(target, status, Path);
        native->m_keptMode = int(status.st_mode & 07777);
        native->m_keepOwner = true;
        native->m_owner = status.st_uid;
        native->m_group = status.st_gid;
        creationMode = 0600;
    } else if (errno != ENOENT) {
        ThrowErrno(Path);
    } else if (!Create) {
        ThrowError(ENOENT, Path);
    }

    const QByteArray folder = FolderOf(target);
    RemoveLeftoverTemporaryFiles(folder);
    const TemporaryFile temporary
        = CreateTemporaryFile(folder, creationMode, Path, native->m_temporaryPath);
    native->m_fd = temporary.write;
    native->m_lockFd = temporary.lock;
    native->m_target = target;
    native->m_expected = Expected;
    return std::unique_ptr<TextStream>(new TextStream(std::move(native)));
}

void FileSystemObject::DeleteFile(const QString& Path, bool Force,
    const std::optional<FileVersion>& Expected, std::chrono::milliseconds /*Patience*/) const
{
    // A file is deleted whoever holds it open.
    const QByteArray target = FollowLinks(PathBytes(Path), Path);
    if (Expected && !IsStill(target, *Expected))
        ThrowChanged(Path);
    struct stat status;
    if (!Force && stat(target.constData(), &status) == 0 && IsReadOnly(target, status))
        ThrowError(EACCES, Path);
    if (unlink(target.constData()) != 0)
        ThrowErrno(Path);
    SyncFolder(FolderOf(target));
}

void FileSystemObject::RenameFile(const QString& From, const QString& To) const
{
    const QByteArray from = PathBytes(From);
    const QByteArray to = PathBytes(To);
    struct stat source;
    struct stat target;
    // The same file under another case of its name, where names ignore case:
    // the system renames it in place. (A second hard link of the file under
    // another name is another file here.)
    if (From.compare(To, Qt::CaseInsensitive) == 0 && lstat(from.constData(), &source) == 0
        && lstat(to.constData(), &target) == 0 && source.st_dev == target.st_dev
        && source.st_ino == target.st_ino) {
        if (rename(from.constData(), to.constData()) != 0)
            ThrowErrno(From);
        SyncFolder(FolderOf(to));
        return;
    }
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            ThrowErrno(errno == EEXIST ? To : From);
        // A file system that cannot refuse to replace in the rename itself:
        // a second name for the file, which fails when To exists, then the
        // first one removed.
        if (link(from.constData(), to.constData()) != 0)
            ThrowErrno(errno == EEXIST ? To : From);
        if (unlink(from.constData()) != 0) {
            const int error = errno;
            unlink(to.constData());
            ThrowError(error, From);
        }
    }
    SyncFolder(FolderOf(to));
}

void FileSystemObject::CheckWritable(const QString& Path) const
{
    const QByteArray target = FollowLinks(PathBytes(Path), Path);
    struct stat status;
    if (stat(target.constData(), &status) == 0)
        CheckReplaceable(target, status, Path);
}

void FileSystemObject::CheckFileName(const QString& Path) const
{
    const qsizetype separator = Path.lastIndexOf(u'/');
    const QString name = Path.sliced(separator + 1);
    if (!IsPlainFileName(name))
        ThrowError(EINVAL, Path);
    const QByteArray path = PathBytes(Path);
    const QByteArray folder = FolderOf(path);
    long longestName = pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    if (longestName <= 0)
        longestName = NAME_MAX;
    if (path.size() - folder.size() > longestName || path.size() >= PATH_MAX)
        ThrowError(ENAMETOOLONG, Path);
}

void FileSystemObject::SyncFolder(const QString& Path) const
{
    const std::optional<QByteArray> path = EncodeFileName(Path);
    if (path)
        ::SyncFolder(*path);
}

FileVersion FileSystemObject::VersionOf(const QString& Path) const
{
    const std::optional<QByteArray> path = EncodeFileName(Path);
    if (!path)
        return {};
    return VersionAt(*path);
}

void FileSystemObject::RemoveUnfinishedSaves(const QString& Folder) const
{
    if (const std::optional<QByteArray> folder = EncodeFileName(Folder))
        RemoveLeftoverTemporaryFiles(*folder);
}

Folder FileSystemObject::GetFolder(const QString& Path) const
{
    struct stat status;
    if (stat(PathBytes(Path).constData(), &status) != 0)
        ThrowErrno(Path);
    if (!S_ISDIR(status.st_mode))
        ThrowError(ENOTDIR, Path);
    return Folder(Path);
}

bool IsPlainFileName(QStringView Name)
{
    return !Name.isEmpty() && Name != u"." && Name != u".." && !Name.contains(u'/')
        && !Name.contains(QChar(0)) && !IsUnfinishedWriteName(Name)
        && EncodeFileName(Name).has_value();
}

PlatformError PlatformError::FromSystemCode(int error, const QString& path)
{
    return FromErrno(error, path);
}

std::optional<QByteArray> FileNameBytes(QStringView Name)
{
    return EncodeFileName(Name);
}

QString FileNameFromBytes(QByteArrayView Bytes)
{
    return DecodeFileName(Bytes);
}

bool IsFaithfulToQt(const QString& Path)
{
    const std::optional<QByteArray> path = EncodeFileName(Path);
    return path && *path == QFile::encodeName(Path);
}
