#include "unreadable_file.h"

#include <windows.h>

struct UnreadableFile::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information {};
};

bool UnreadableFile::Possible()
{
    // Under wine a locked file reads as any other; only Windows itself fails
    // the read.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !ntdll || !GetProcAddress(ntdll, "wine_get_version");
}

UnreadableFile::UnreadableFile(const QString& path)
    : m_path(path)
    , m_native(std::make_unique<Native>())
{
    // Read access only, sharing everything, so that the program still opens
    // the file; the lock then fails its reads.
    m_native->handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_native->handle == INVALID_HANDLE_VALUE)
        return;
    GetFileInformationByHandle(m_native->handle, &m_native->information);
    OVERLAPPED whole {};
    LockFileEx(m_native->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
        MAXDWORD, &whole);
}

UnreadableFile::~UnreadableFile()
{
    if (m_native->handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole {};
    UnlockFileEx(m_native->handle, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(m_native->handle);
}

bool UnreadableFile::Untouched() const
{
    // Still the same file under that name, of the same size and time.
    const HANDLE now = CreateFileW(reinterpret_cast<const wchar_t*>(m_path.utf16()), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (now == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information {};
    const bool read = GetFileInformationByHandle(now, &information) != 0;
    CloseHandle(now);
    const BY_HANDLE_FILE_INFORMATION& before = m_native->information;
    return read && information.dwVolumeSerialNumber == before.dwVolumeSerialNumber
        && information.nFileIndexHigh == before.nFileIndexHigh
        && information.nFileIndexLow == before.nFileIndexLow
        && information.nFileSizeLow == before.nFileSizeLow
        && information.ftLastWriteTime.dwLowDateTime == before.ftLastWriteTime.dwLowDateTime
        && information.ftLastWriteTime.dwHighDateTime == before.ftLastWriteTime.dwHighDateTime;
}
