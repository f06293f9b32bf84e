#include "platform/file_writers.h"

#include <QDir>
#include <QTimer>

#include <string>

#include <windows.h>

namespace {

// How often a file being written is looked at again.
constexpr int CheckInterval = 100;

} // namespace

struct FileWriters::Native {
    std::wstring path;
    QTimer* timer = nullptr;
    // IsBeingWritten said so: Done is owed.
    bool owed = false;

    bool Busy() const;
};

// A program writing the file holds it open with the right to write; an open
// that does not share writing then fails. So does one while a program holds
// the file without sharing it at all, which is no state to read it in either.
bool FileWriters::Native::Busy() const
{
    if (path.empty())
        return false;
    const HANDLE handle
        = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

FileWriters::FileWriters(QObject* parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    m_native->timer = new QTimer(this);
    m_native->timer->setInterval(CheckInterval);
    connect(m_native->timer, &QTimer::timeout, this, &FileWriters::Check);
}

FileWriters::~FileWriters() = default;

void FileWriters::Watch(const QString& Path)
{
    m_native->path = QDir::toNativeSeparators(Path).toStdWString();
}

bool FileWriters::IsBeingWritten()
{
    Native& n = *m_native;
    const bool busy = n.Busy();
    if (busy && !n.owed) {
        n.owed = true;
        n.timer->start();
    }
    return busy;
}

void FileWriters::Check()
{
    Native& n = *m_native;
    if (!n.owed || n.Busy())
        return;
    n.owed = false;
    n.timer->stop();
    emit Done();
}
