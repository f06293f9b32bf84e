#include "platform/file_writers.h"

#include "platform/file_changes.h"
#include "platform/file_name.h"
#include "platform/inotify_events.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a file that the system tells nothing about must be left alone
// before it counts as written, and how often a file being written is looked
// at again.
constexpr qint64 QuietMilliseconds = 2000;
constexpr int CheckInterval = 250;

bool Untold = false;

constexpr uint32_t WatchedEvents
    = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

qint64 SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What tells one state of a file from another, for the quiet rule.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t file = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(const Stamp& other) const
    {
        return exists == other.exists && device == other.device && file == other.file
            && size == other.size && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp StampOf(const QByteArray& path)
{
    struct stat status;
    if (stat(path.constData(), &status) != 0)
        return {};
    return { true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim };
}

// Whether path is a plain file itself, not a folder, a symbolic link or a
// named pipe.
bool IsPlainFile(const QByteArray& path)
{
    struct stat status;
    return lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

struct FileWriters::Native {
    int fd = -1;
    int watch = -1;
    QSocketNotifier* notifier = nullptr;
    QByteArray folder;
    QByteArray name;
    QByteArray path;
    // The system told of a write to the file that no close has ended yet.
    bool writing = false;
    // The system may not tell of every write: judge by the file's stamps.
    bool quietRule = true;
    Stamp last;
    qint64 lastChange = -QuietMilliseconds;

    void ReadEvents();
    bool Busy();
};

void FileWriters::Native::ReadEvents()
{
    ForEachNotice(fd, [this](const inotify_event& event, const char* eventName) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: what they told is told by the stamps.
            writing = false;
            lastChange = SteadyMilliseconds();
            return;
        }
        if ((event.mask & IN_IGNORED) && event.wd == watch) {
            watch = -1;
            quietRule = true;
            writing = false;
            return;
        }
        if (event.wd != watch || event.len == 0 || name != eventName)
            return;
        // Only a plain file is written and then closed: a folder, a symbolic
        // link or a named pipe put in the page's place is there whole, and a
        // pipe never closes as a written file does.
        if ((event.mask & (IN_MODIFY | IN_CREATE)) && !(event.mask & IN_ISDIR) && IsPlainFile(path))
            writing = true;
        if (event.mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
            writing = false;
    });
}

bool FileWriters::Native::Busy()
{
    ReadEvents();
    if (writing)
        return true;
    if (!quietRule)
        return false;
    const qint64 now = SteadyMilliseconds();
    const Stamp stamp = StampOf(path);
    if (!(stamp == last)) {
        last = stamp;
        lastChange = now;
    }
    // What is gone, or is no plain file, is written by nobody.
    return now - lastChange < QuietMilliseconds && IsPlainFile(path);
}

FileWriters::FileWriters(QObject* parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    Native& n = *m_native;
    n.fd = Untold ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (n.fd >= 0) {
        n.notifier = new QSocketNotifier(qintptr(n.fd), QSocketNotifier::Read, this);
        connect(n.notifier, &QSocketNotifier::activated, this, &FileWriters::Check);
    }
    MakeCheckTimer(CheckInterval);
}

FileWriters::~FileWriters()
{
    if (m_native->fd >= 0)
        close(m_native->fd);
}

void FileWriters::Watch(const QString& Path)
{
    Native& n = *m_native;
    const std::optional<QByteArray> path = EncodeFileName(Path);
    const QByteArray bytes = path.value_or(QByteArray());
    const qsizetype separator = bytes.lastIndexOf('/');
    const QByteArray folder = bytes.left(separator + 1);
    const QByteArray name = bytes.mid(separator + 1);
    n.ReadEvents();
    if (folder != n.folder || n.watch < 0) {
        if (n.watch >= 0)
            inotify_rm_watch(n.fd, n.watch);
        n.watch = -1;
        if (n.fd >= 0 && path)
            n.watch = inotify_add_watch(
                n.fd, folder.isEmpty() ? "." : folder.constData(), WatchedEvents);
        n.folder = folder;
        n.quietRule = n.watch < 0 || Untold || IsNetworkFolder(folder);
    }
    if (name != n.name || bytes != n.path) {
        n.writing = false;
        n.name = name;
        n.path = bytes;
    }
    n.last = StampOf(bytes);
    n.lastChange = SteadyMilliseconds() - QuietMilliseconds;
}

bool FileWriters::Busy()
{
    return m_native->Busy();
}

bool HeldForWriting(const QString& Path)
{
    const std::optional<QByteArray> path = EncodeFileName(Path);
    if (!path)
        return false;
    // A named pipe is opened without waiting for its other end, and is no
    // file that is written and closed.
    const int fd = open(path->constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            fcntl(fd, F_SETLEASE, F_UNLCK);
        else
            held = errno == EAGAIN;
    }
    close(fd);
    return held;
}

void SetFileWritersUntoldForTesting(bool Untold)
{
    ::Untold = Untold;
}
