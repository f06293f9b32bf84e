#include "platform/file_changes.h"

#include "platform/file_name.h"
#include "platform/inotify_events.h"

#include <mutex>

#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool Untold = false;

// In the folder: whatever puts another file in the page's place, writes it in
// place, or takes it away.
constexpr uint32_t FolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// On the file itself: a write through another of its names, elsewhere.
constexpr uint32_t FileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

} // namespace

bool IsNetworkFolder(const QByteArray& Folder)
{
    struct statfs status;
    if (statfs(Folder.isEmpty() ? "." : Folder.constData(), &status) != 0)
        return true;
    switch (static_cast<unsigned long>(status.f_type)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE (sshfs and the like)
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
        return true;
    default:
        return false;
    }
}

void SetFileChangesUntoldForTesting(bool Untold)
{
    ::Untold = Untold;
}

struct FileChanges::Native {
    std::mutex lock;
    int fd = -1;
    int folderWatch = -1;
    int fileWatch = -1;
    QByteArray path;
    QByteArray name;
    bool tells = false;
    quint64 count = 0;
    // Own changes announced and not yet noticed, and whether one is under
    // way: a save that swaps its file in moves the page's name away too.
    int expected = 0;
    bool own = false;

    void ReadEvents();
    void WatchFile();
};

void FileChanges::Native::ReadEvents()
{
    ForEachNotice(fd, [this](const inotify_event& event, const char* eventName) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Notices were lost: any of them may have been a change.
            ++count;
            return;
        }
        if (event.mask & IN_IGNORED) {
            // The folder itself went away: what happens in its place is
            // no longer told.
            if (event.wd == folderWatch) {
                folderWatch = -1;
                tells = false;
            }
            if (event.wd == fileWatch)
                fileWatch = -1;
            return;
        }
        if (event.wd == fileWatch && fileWatch >= 0) {
            if (event.mask & FileEvents)
                ++count;
            return;
        }
        if (event.wd != folderWatch || event.len == 0 || name != eventName)
            return;
        if (expected > 0 && (event.mask & (IN_MOVED_TO | IN_DELETE))) {
            --expected;
            return;
        }
        if (own && (event.mask & IN_MOVED_FROM))
            return;
        ++count;
    });
}

void FileChanges::Native::WatchFile()
{
    if (fileWatch >= 0)
        inotify_rm_watch(fd, fileWatch);
    fileWatch = fd >= 0 ? inotify_add_watch(fd, path.constData(), FileEvents | IN_DONT_FOLLOW) : -1;
}

FileChanges::FileChanges(const QString& Path)
    : m_native(std::make_unique<Native>())
{
    Native& n = *m_native;
    const std::optional<QByteArray> path = EncodeFileName(Path);
    if (Untold || !path)
        return;
    const qsizetype separator = path->lastIndexOf('/');
    const QByteArray folder = path->left(separator + 1);
    n.path = *path;
    n.name = path->mid(separator + 1);
    if (n.name.isEmpty() || IsNetworkFolder(folder))
        return;
    n.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (n.fd < 0)
        return;
    n.folderWatch
        = inotify_add_watch(n.fd, folder.isEmpty() ? "." : folder.constData(), FolderEvents);
    n.tells = n.folderWatch >= 0;
    n.WatchFile();
}

FileChanges::~FileChanges()
{
    if (m_native->fd >= 0)
        close(m_native->fd);
}

bool FileChanges::Tells()
{
    Native& n = *m_native;
    const std::lock_guard<std::mutex> guard(n.lock);
    n.ReadEvents();
    return n.tells;
}

quint64 FileChanges::Count()
{
    Native& n = *m_native;
    const std::lock_guard<std::mutex> guard(n.lock);
    n.ReadEvents();
    return n.count;
}

void FileChanges::ExpectOwnChange()
{
    Native& n = *m_native;
    const std::lock_guard<std::mutex> guard(n.lock);
    n.ReadEvents();
    // The file about to be replaced is no longer the page's: what it is told
    // from now on (its link count going down) is no change of the page.
    if (n.fileWatch >= 0) {
        inotify_rm_watch(n.fd, n.fileWatch);
        n.fileWatch = -1;
    }
    ++n.expected;
    n.own = true;
}

void FileChanges::OwnChangesDone()
{
    Native& n = *m_native;
    const std::lock_guard<std::mutex> guard(n.lock);
    n.ReadEvents();
    n.expected = 0;
    n.own = false;
    n.WatchFile();
}
