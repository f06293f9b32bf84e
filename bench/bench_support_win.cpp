#include "bench_support.h"

#include <QDir>

#include <stdexcept>
#include <string>

#include <windows.h>

#include <psapi.h>

namespace {

[[noreturn]] void Fail(const char* what, const QString& path)
{
    throw std::runtime_error(
        std::string(what) + " " + path.toStdString() + ": error " + std::to_string(GetLastError()));
}

std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The process's memory counters, or none.
bool Counters(PROCESS_MEMORY_COUNTERS& counters)
{
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0;
}

} // namespace

double RawSaveMs(const QByteArray& bytes, const QString& path)
{
    const std::wstring target = NativePath(path);
    const std::wstring temporary = target + L".bench-save";
    QElapsedTimer timer;
    timer.start();
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Fail("cannot create", path);
    DWORD written = 0;
    if (!WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
        || written != DWORD(bytes.size()) || !FlushFileBuffers(file)) {
        CloseHandle(file);
        Fail("cannot write", path);
    }
    if (!CloseHandle(file))
        Fail("cannot close", path);
    if (!MoveFileExW(
            temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail("cannot rename over", path);
    return Milliseconds(timer);
}

QByteArray RawRead(const QString& path)
{
    const HANDLE file = CreateFileW(NativePath(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Fail("cannot open", path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        Fail("cannot size", path);
    }
    QByteArray bytes(qsizetype(size.QuadPart), Qt::Uninitialized);
    DWORD count = 0;
    if (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &count, nullptr)) {
        CloseHandle(file);
        Fail("cannot read", path);
    }
    CloseHandle(file);
    bytes.truncate(count);
    return bytes;
}

qint64 ResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters;
    return Counters(counters) ? qint64(counters.WorkingSetSize / 1024) : -1;
}

qint64 PeakResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters;
    return Counters(counters) ? qint64(counters.PeakWorkingSetSize / 1024) : -1;
}

bool ResetPeakResident()
{
    // The system keeps the peak of the working set for the process's life.
    return false;
}

void TrimHeap()
{
    HeapCompact(GetProcessHeap(), 0);
}
