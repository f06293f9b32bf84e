#include "platform/file_system.h"

#include "platform/code_page.h"
#include "platform/platform_error.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write goes to a temporary file beside its target, named with this prefix
// and a random part, and is renamed over the target once it is on the disk.
constexpr char TemporaryPrefix[] = ".quillory-save-";

bool IsTemporaryName(QByteArrayView name)
{
    return name.startsWith(TemporaryPrefix);
}

[[noreturn]] void ThrowErrno(const QString& path)
{
    throw PlatformError::FromErrno(errno, path);
}

[[noreturn]] void ThrowError(int error, const QString& path)
{
    throw PlatformError::FromErrno(error, path);
}

QByteArray FolderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// Read-only means no write permission bit at all, so that it holds for root
// too, who could otherwise write anything; for other users the system's own
// check counts as well.
bool IsReadOnly(const QByteArray& path, const struct stat& status)
{
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
        || faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0;
}

int OpenForReading(const QByteArray& path, int flags)
{
    // O_NOATIME spares the disk a write for every page read by a backlinks
    // scan; the system allows it only to the file's owner.
    int fd = open(path.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = open(path.constData(), flags);
    return fd;
}

// Removes the temporary files that a killed or crashed program left in the
// folder. A write in progress holds a lock on its temporary file, so another
// running instance's unfinished write is left alone. Done once per folder and
// run, on the first write there, so that a save costs no listing.
void RemoveLeftoverTemporaryFiles(const QByteArray& folder)
{
    static QSet<QByteArray> cleaned;
    if (cleaned.contains(folder))
        return;
    cleaned.insert(folder);

    DIR* directory = opendir(folder.constData());
    if (!directory)
        return;
    const int directoryFd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        const int fd
            = openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(directoryFd, entry->d_name, 0);
        close(fd);
    }
    closedir(directory);
}

// Makes a new temporary file in folder, locked against the clean-up of other
// instances, and returns its descriptor; path receives its name.
int CreateTemporaryFile(
    const QByteArray& folder, mode_t mode, const QString& target, QByteArray& path)
{
    for (;;) {
        path = folder + TemporaryPrefix
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            ThrowErrno(target);
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        // Another instance's clean-up got to the new file first and is
        // deleting it: start again with another name.
        close(fd);
    }
}

} // namespace

struct TextStream::Native {
    Native(int fd, IOMode mode, QString path, QByteArray temporaryPath, int keptMode)
        : m_fd(fd)
        , m_mode(mode)
        , m_path(std::move(path))
        , m_temporaryPath(std::move(temporaryPath))
        , m_keptMode(keptMode)
    {
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { Discard(); }

    void Discard() noexcept;
    void ReadWholeFile();

    int m_fd;
    IOMode m_mode;
    QString m_path;
    QByteArray m_temporaryPath;
    int m_keptMode;
    qsizetype m_size = 0;
    bool m_read = false;
    QByteArray m_content;
    qsizetype m_position = 0;
};

TextStream::TextStream(std::unique_ptr<Native> native)
    : m_native(std::move(native))
{
}

TextStream::~TextStream() = default;

void TextStream::Native::Discard() noexcept
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    if (!m_temporaryPath.isEmpty())
        unlink(m_temporaryPath.constData());
}

void TextStream::Write(QStringView Text)
{
    Native& n = *m_native;
    if (n.m_fd < 0 || n.m_mode != IOMode::ForWriting)
        ThrowError(EBADF, n.m_path);
    const QByteArray bytes = EncodeCodePage(Text, n.m_path);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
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

void TextStream::Close()
{
    Native& n = *m_native;
    if (n.m_fd < 0)
        ThrowError(EBADF, n.m_path);
    if (n.m_mode == IOMode::ForReading) {
        n.Discard();
        return;
    }
    // The data must be on the disk before the rename makes it the file, or a
    // crash could leave the new name on a file without its content.
    if (n.m_keptMode >= 0 && fchmod(n.m_fd, mode_t(n.m_keptMode)) != 0)
        ThrowErrno(n.m_path);
    if (fdatasync(n.m_fd) != 0)
        ThrowErrno(n.m_path);
    const int fd = n.m_fd;
    n.m_fd = -1;
    if (close(fd) != 0) {
        const int error = errno;
        unlink(n.m_temporaryPath.constData());
        ThrowError(error, n.m_path);
    }
    if (rename(n.m_temporaryPath.constData(), QFile::encodeName(n.m_path).constData()) != 0) {
        const int error = errno;
        unlink(n.m_temporaryPath.constData());
        ThrowError(error, n.m_path);
    }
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
    const QByteArray path = QFile::encodeName(m_path);
    DIR* directory = opendir(path.constData());
    if (!directory)
        ThrowErrno(m_path);
    const int directoryFd = dirfd(directory);
    std::vector<File> files;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory);
        if (!entry) {
            const int error = errno;
            closedir(directory);
            if (error != 0)
                ThrowError(error, m_path);
            return files;
        }
        if (IsTemporaryName(entry->d_name))
            continue;
        // The entry's type saves a stat per file; links and file systems that
        // give no type need one.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status;
            regular
                = fstatat(directoryFd, entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular)
            files.emplace_back(QFile::decodeName(entry->d_name));
    }
}

bool FileSystemObject::FolderExists(const QString& Path) const
{
    struct stat status;
    return stat(QFile::encodeName(Path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

void FileSystemObject::CreateFolder(const QString& Path) const
{
    if (mkdir(QFile::encodeName(Path).constData(), 0777) != 0)
        ThrowErrno(Path);
}

std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(
    const QString& Path, IOMode Mode, bool Create, TextFormat /*Format*/) const
{
    const QByteArray path = QFile::encodeName(Path);
    if (Mode == IOMode::ForReading) {
        // Non-blocking, so that a named pipe cannot hold the program up; it is
        // then refused as no regular file.
        const int fd = OpenForReading(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
        auto native = std::make_unique<TextStream::Native>(fd, Mode, Path, QByteArray(), -1);
        native->m_size = status.st_size;
        return std::unique_ptr<TextStream>(new TextStream(std::move(native)));
    }

    struct stat status;
    int keptMode = -1;
    // The new content of an existing file stays private until it takes the
    // file's permissions at the close; a new file gets what the umask leaves,
    // as any file the program makes.
    mode_t creationMode = 0666;
    if (stat(path.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            ThrowError(EISDIR, Path);
        if (IsReadOnly(path, status))
            ThrowError(EACCES, Path);
        keptMode = int(status.st_mode & 07777);
        creationMode = 0600;
    } else if (errno != ENOENT) {
        ThrowErrno(Path);
    } else if (!Create) {
        ThrowError(ENOENT, Path);
    }

    const QByteArray folder = FolderOf(path);
    RemoveLeftoverTemporaryFiles(folder);
    QByteArray temporaryPath;
    const int fd = CreateTemporaryFile(folder, creationMode, Path, temporaryPath);
    return std::unique_ptr<TextStream>(new TextStream(
        std::make_unique<TextStream::Native>(fd, Mode, Path, temporaryPath, keptMode)));
}

void FileSystemObject::DeleteFile(const QString& Path, bool Force) const
{
    const QByteArray path = QFile::encodeName(Path);
    struct stat status;
    if (!Force && stat(path.constData(), &status) == 0 && IsReadOnly(path, status))
        ThrowError(EACCES, Path);
    if (unlink(path.constData()) != 0)
        ThrowErrno(Path);
}

Folder FileSystemObject::GetFolder(const QString& Path) const
{
    struct stat status;
    if (stat(QFile::encodeName(Path).constData(), &status) != 0)
        ThrowErrno(Path);
    if (!S_ISDIR(status.st_mode))
        ThrowError(ENOTDIR, Path);
    return Folder(Path);
}

bool IsPlainFileName(QStringView Name)
{
    return !Name.isEmpty() && Name != u"." && Name != u".." && !Name.contains(u'/')
        && !Name.contains(QChar(0)) && !Name.startsWith(QLatin1String(TemporaryPrefix));
}
