#include "bench_support.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what, const QString& path)
{
    throw std::runtime_error(
        std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}

qint64 StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

} // namespace

double RawSaveMs(const QByteArray& bytes, const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".bench-save";
    QElapsedTimer timer;
    timer.start();
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create", path);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, size_t(left));
        if (written < 0) {
            close(fd);
            Fail("cannot write", path);
        }
        data += written;
        left -= written;
    }
    if (fdatasync(fd) != 0 || close(fd) != 0)
        Fail("cannot sync", path);
    if (rename(temporary.constData(), target.constData()) != 0)
        Fail("cannot rename over", path);
    return Milliseconds(timer);
}

QByteArray RawRead(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open", path);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        Fail("cannot stat", path);
    }
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype length = 0;
    while (length < bytes.size()) {
        const ssize_t count = read(fd, bytes.data() + length, size_t(bytes.size() - length));
        if (count < 0) {
            close(fd);
            Fail("cannot read", path);
        }
        if (count == 0)
            break;
        length += count;
    }
    close(fd);
    bytes.truncate(length);
    return bytes;
}

qint64 ResidentKiB()
{
    return StatusKiB("VmRSS");
}

qint64 PeakResidentKiB()
{
    return StatusKiB("VmHWM");
}

bool ResetPeakResident()
{
    // Writing 5 to clear_refs starts the peak again from the resident size.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void TrimHeap()
{
    malloc_trim(0);
}
