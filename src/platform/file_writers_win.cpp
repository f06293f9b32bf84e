#include "platform/file_writers.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <string>

#include <windows.h>

namespace {

// How long a file that the system tells nothing about must be left alone
// before it counts as written, and how often a file being written is looked
// at again.
constexpr qint64 QuietMilliseconds = 2000;
constexpr int CheckInterval = 100;

bool Untold = false;

// What tells one state of a file from another, for the quiet rule.
struct Stamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    QDateTime changed;

    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists())
        return {};
    return { true, info.size(), info.lastModified(), info.metadataChangeTime() };
}

} // namespace

struct FileWriters::Native {
    QString path;
    std::wstring nativePath;
    // Where the system tells nothing, the file's stamps are compared.
    bool quietRule = Untold;
    Stamp last;
    QElapsedTimer sinceChange;

    bool Busy();
};

// A program writing the file holds it open with the right to write; an open
// that does not share writing then fails. So does one while a program holds
// the file without sharing it at all, which is no state to read it in either.
bool FileWriters::Native::Busy()
{
    if (nativePath.empty())
        return false;
    if (quietRule) {
        const Stamp stamp = StampOf(path);
        if (!(stamp == last)) {
            last = stamp;
            sinceChange.start();
        }
        // What is gone, or is no plain file, is written by nobody.
        const QFileInfo info(path);
        return sinceChange.isValid() && sinceChange.elapsed() < QuietMilliseconds && info.isFile()
            && !info.isSymLink();
    }
    return HeldForWriting(path);
}

FileWriters::FileWriters(QObject* parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    MakeCheckTimer(CheckInterval);
}

FileWriters::~FileWriters() = default;

void FileWriters::Watch(const QString& Path)
{
    Native& n = *m_native;
    n.path = Path;
    n.nativePath = QDir::toNativeSeparators(Path).toStdWString();
    n.last = StampOf(Path);
    n.sinceChange.invalidate();
}

bool FileWriters::Busy()
{
    return m_native->Busy();
}

bool HeldForWriting(const QString& Path)
{
    const std::wstring path = QDir::toNativeSeparators(Path).toStdWString();
    const HANDLE handle
        = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

void SetFileWritersUntoldForTesting(bool Untold)
{
    ::Untold = Untold;
}
