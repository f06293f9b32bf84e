#include "platform/file_system.h"

#include "platform/code_page.h"
#include "platform/platform_error.h"
#include "platform/unfinished_writes.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

// <windows.h> renames these to their wide-character forms, which would rename
// the file layer's own operations.
#undef DeleteFile
#undef CreateFolder

namespace {

// The attributes of a page that a save keeps.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The path as the system's wide-character calls take it.
std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The system's own description of an error, in the words it shows the user,
// without the full stop and line break that end it.
QString SystemDescription(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString description = length > 0 ? QString::fromWCharArray(buffer, int(length))
                                     : QStringLiteral("Error %1").arg(error);
    LocalFree(buffer);
    description = description.trimmed();
    if (description.endsWith(QLatin1Char('.')))
        description.chop(1);
    return description;
}

[[noreturn]] void ThrowError(DWORD error, const QString& path)
{
    throw PlatformError(SystemDescription(error), path);
}

[[noreturn]] void ThrowLastError(const QString& path)
{
    ThrowError(GetLastError(), path);
}

[[noreturn]] void ThrowChanged(const QString& path)
{
    throw FileChangedError(
        QStringLiteral("The file is not the version that was last read or written"), path);
}

// The file times of Windows count 100 ns from 1601; versions count
// nanoseconds from 1970.
qint64 Nanoseconds(const FILETIME& time)
{
    const qint64 ticks = qint64((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - 116'444'736'000'000'000) * 100;
}

qint64 Nanoseconds(const LARGE_INTEGER& time)
{
    FILETIME file;
    file.dwLowDateTime = time.LowPart;
    file.dwHighDateTime = DWORD(time.HighPart);
    return Nanoseconds(file);
}

FileVersion VersionFrom(const BY_HANDLE_FILE_INFORMATION& information, const FILE_BASIC_INFO& basic)
{
    return { FileVersion::Kind::Present, quint64(information.dwVolumeSerialNumber),
        (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        qint64((quint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow),
        Nanoseconds(information.ftLastWriteTime), Nanoseconds(basic.ChangeTime) };
}

FileVersion VersionOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    // The change time, which no program can set back, comes only with the
    // basic information.
    FILE_BASIC_INFO basic {};
    if (!GetFileInformationByHandle(handle, &information)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return { FileVersion::Kind::Unreadable };
    return VersionFrom(information, basic);
}

FileVersion VersionAt(const std::wstring& path)
{
    // Asking for no access to the content: the file's information can be
    // read also while another program holds the file without sharing.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return { FileVersion::Kind::Unreadable };
    }
    const FileVersion version = VersionOfHandle(handle);
    CloseHandle(handle);
    return version;
}

// A version that could not be read stands for content never seen, which no
// write may replace.
bool IsStill(const std::wstring& path, const FileVersion& expected)
{
    return expected.kind != FileVersion::Kind::Unreadable && VersionAt(path) == expected;
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Removes the files of unfinished writes that nobody finishes any more from
// the folder: the temporary files that a killed or crashed program left, and
// the sync tools' abandoned copies (see IsAbandonedSyncToolCopy). A save in
// progress keeps its temporary file open without sharing until it has taken
// the page's place, so the system refuses to delete another running
// instance's unfinished save. Done once per folder and run, at the start or
// on the first write there, so that a save costs no listing.
void RemoveLeftoverTemporaryFiles(const std::wstring& folder)
{
    // Pages save from more than one thread. The set is never destroyed: a
    // save that the end of the program waits for may come after the
    // program's own objects have gone.
    static std::mutex lock;
    static QSet<QString>& cleaned = *new QSet<QString>;
    const QString key = QString::fromStdWString(folder);
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (cleaned.contains(key))
            return;
        cleaned.insert(key);
    }

    const std::wstring pattern = folder + L"*";
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(
        pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        const bool leftover = IsSaveFileName(name)
            || IsAbandonedSyncToolCopy(name, Nanoseconds(entry.ftLastWriteTime));
        if ((entry.dwFileAttributes
                & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY
                    | FILE_ATTRIBUTE_REPARSE_POINT))
                == 0
            && leftover)
            DeleteFileW((folder + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// Makes a new temporary file in folder, open for writing and for its move and
// shared with no one, and returns its handle; path receives its name.
HANDLE CreateTemporaryFile(const std::wstring& folder, const QString& target, std::wstring& path)
{
    for (;;) {
        path = folder + NewSaveFileName().toStdWString();
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            ThrowError(error, target);
    }
}

// The attributes of the file at path that a write would replace, or
// INVALID_FILE_ATTRIBUTES when there is none. A folder or a read-only file is
// never replaced: the system's own answer to writing either is "Access is
// denied".
DWORD ReplaceableAttributes(const std::wstring& path, const QString& Path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
            ThrowError(ERROR_ACCESS_DENIED, Path);
        return attributes;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND)
        ThrowError(error, Path);
    return attributes;
}

// Moves the file open as handle (with DELETE access) to path, in place of the
// file there, in one step that the system makes whole or not at all; returns
// whether it was made, the system's error being the last one otherwise. The
// move goes through the handle, so that the file can stay open, shared with
// no one, until it is in place: no one else can open it, delete it or move it
// meanwhile.
bool MoveOpenFile(HANDLE handle, const std::wstring& path)
{
    const std::size_t nameBytes = path.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    std::memcpy(rename->FileName, path.data(), nameBytes);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(buffer.size()));
}

// Calls rename, a move of a file that returns whether it was made, until it is
// made, fails otherwise than because another program holds a file open, or
// Patience has passed; often at first. Returns ERROR_SUCCESS once it was made,
// else the system's error.
template <typename Rename> DWORD WhileHeld(std::chrono::milliseconds Patience, Rename rename)
{
    const ULONGLONG started = GetTickCount64();
    for (DWORD waited = 0;; ++waited) {
        if (rename())
            return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || GetTickCount64() - started >= ULONGLONG(Patience.count()))
            return error;
        Sleep(waited < 10 ? 1 : 10);
    }
}

bool IsDeviceName(QStringView name)
{
    // The system takes these for devices in every folder, with any extension
    // and in any case, and ignores spaces before the extension.
    QStringView base = name.left(name.indexOf(u'.'));
    while (base.endsWith(u' '))
        base.chop(1);
    static const QStringList devices = [] {
        QStringList names { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
            QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$") };
        // The superscript digits count as digits here too.
        const QString digits = QStringLiteral("123456789\u00B9\u00B2\u00B3");
        for (const QChar digit : digits) {
            names << QStringLiteral("COM") + digit << QStringLiteral("LPT") + digit;
        }
        return names;
    }();
    for (const QString& device : devices) {
        if (base.compare(device, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

struct TextStream::Native {
    Native(HANDLE handle, IOMode mode, QString path, std::wstring temporaryPath,
        DWORD keptAttributes, std::optional<FileVersion> expected)
        : m_handle(handle)
        , m_mode(mode)
        , m_path(std::move(path))
        , m_temporaryPath(std::move(temporaryPath))
        , m_keptAttributes(keptAttributes)
        , m_expected(std::move(expected))
    {
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { Discard(); }

    void Discard() noexcept;
    void ReadWholeFile();

    HANDLE m_handle;
    IOMode m_mode;
    QString m_path;
    std::wstring m_temporaryPath;
    // The attributes of the file that the write replaces, or
    // INVALID_FILE_ATTRIBUTES for a new file.
    DWORD m_keptAttributes;
    // For writing: the version the file must still be when the new content
    // takes its place.
    std::optional<FileVersion> m_expected;
    FileVersion m_version;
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
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    if (!m_temporaryPath.empty())
        DeleteFileW(m_temporaryPath.c_str());
}

void TextStream::Write(QStringView Text)
{
    const Native& n = *m_native;
    if (n.m_handle == INVALID_HANDLE_VALUE || n.m_mode != IOMode::ForWriting)
        ThrowError(ERROR_INVALID_HANDLE, n.m_path);
    WriteBytes(EncodeCodePage(Text, n.m_path));
}

void TextStream::WriteBytes(QByteArrayView Bytes)
{
    Native& n = *m_native;
    if (n.m_handle == INVALID_HANDLE_VALUE || n.m_mode != IOMode::ForWriting)
        ThrowError(ERROR_INVALID_HANDLE, n.m_path);
    const char* data = Bytes.constData();
    qsizetype left = Bytes.size();
    while (left > 0) {
        const DWORD chunk = DWORD(qMin<qsizetype>(left, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(n.m_handle, data, chunk, &written, nullptr))
            ThrowLastError(n.m_path);
        data += written;
        left -= written;
    }
}

void TextStream::Close(std::chrono::milliseconds Patience, Placing When)
{
    Native& n = *m_native;
    if (n.m_handle == INVALID_HANDLE_VALUE)
        ThrowError(ERROR_INVALID_HANDLE, n.m_path);
    if (n.m_mode == IOMode::ForReading) {
        n.Discard();
        return;
    }
    // The new file takes over the old one's attributes: a hidden page stays
    // hidden. Its time of writing is set here, once all is written, so that
    // the system changes it no more and the version read now is the one the
    // file keeps.
    FILE_BASIC_INFO basic {};
    const DWORD kept
        = n.m_keptAttributes == INVALID_FILE_ATTRIBUTES ? 0 : n.m_keptAttributes & KeptAttributes;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    basic.LastWriteTime.LowPart = now.dwLowDateTime;
    basic.LastWriteTime.HighPart = LONG(now.dwHighDateTime);
    if (!SetFileInformationByHandle(n.m_handle, FileBasicInfo, &basic, sizeof basic))
        ThrowLastError(n.m_path);
    // The data must be on the disk before the new file takes the old one's
    // place, or a crash could leave the name on a file without its content.
    if (!FlushFileBuffers(n.m_handle))
        ThrowLastError(n.m_path);
    const FileVersion version = VersionOfHandle(n.m_handle);
    const std::wstring path = NativePath(n.m_path);
    // The temporary file stays open, shared with no one, until it has taken
    // the file's place: the clean-up of leftover saves by another instance
    // that starts meanwhile takes only files that the system lets it delete.
    // The system refuses to replace a file that is open, also when it is
    // open only for a moment, as when another instance reloads the page or
    // scans it for backlinks, or a scanner reads what was just written: the
    // replacement is tried again for a while, often at first. Each try checks
    // the version first, as late as can be, so that a version written
    // meanwhile by another program is not replaced unseen.
    const DWORD error = WhileHeld(Patience, [&] {
        if (n.m_expected && !IsStill(path, *n.m_expected)) {
            n.Discard();
            ThrowChanged(n.m_path);
        }
        // ReplaceFileW would also keep the old file's security settings, but
        // on some systems it leaves a file of its own behind when the page is
        // held open.
        return MoveOpenFile(n.m_handle, path);
    });
    if (error != ERROR_SUCCESS) {
        n.Discard();
        ThrowError(error, n.m_path);
    }
    n.m_temporaryPath.clear();
    // A move through the handle is not written through as it is made: a
    // second flush puts the file's new name on the disk, so that it survives
    // a power cut as the content does. The page has its new content either
    // way, so a failure here is no failed save.
    if (When == Placing::Synced)
        FlushFileBuffers(n.m_handle);
    // The content is on the disk and in place, so what the close could still
    // tell of it has been told by the flush already.
    n.Discard();
    // The move may set the file's change time: the version is the one the
    // file has in place, so long as it is still the file written here.
    const FileVersion placed = VersionAt(path);
    const bool same = placed.kind == FileVersion::Kind::Present && placed.device == version.device
        && placed.file == version.file;
    n.m_version = same ? placed : version;
}

FileVersion TextStream::Version() const
{
    return m_native->m_version;
}

void TextStream::Native::ReadWholeFile()
{
    if (m_read)
        return;
    if (m_handle == INVALID_HANDLE_VALUE || m_mode != IOMode::ForReading)
        ThrowError(ERROR_INVALID_HANDLE, m_path);
    // One read takes a whole page; the extra byte shows the end without a
    // second call when the file has not grown since it was opened.
    m_content.resize(m_size + 1);
    qsizetype length = 0;
    for (;;) {
        const DWORD chunk = DWORD(qMin<qsizetype>(m_content.size() - length, 1 << 30));
        DWORD count = 0;
        if (!ReadFile(m_handle, m_content.data() + length, chunk, &count, nullptr))
            ThrowLastError(m_path);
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
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry;
    QString path;
};

FolderListing::FolderListing(const QString& Path)
    : m_native(std::make_unique<Native>())
{
    Native& n = *m_native;
    n.path = Path;
    std::wstring pattern = NativePath(Path);
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    n.search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &n.entry, FindExSearchNameMatch,
        nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // The root folder of a drive lists no "." and "..": an empty one has no
    // entry at all.
    if (n.search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        ThrowLastError(Path);
}

FolderListing::~FolderListing()
{
    if (m_native->search != INVALID_HANDLE_VALUE)
        FindClose(m_native->search);
}

bool FolderListing::Next(std::vector<File>& Files, size_t Most)
{
    Native& n = *m_native;
    size_t added = 0;
    while (n.search != INVALID_HANDLE_VALUE && added < Most) {
        const QString name = QString::fromWCharArray(n.entry.cFileName);
        if ((n.entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0
            && !IsUnfinishedWriteName(name)) {
            Files.emplace_back(name);
            ++added;
        }
        if (!FindNextFileW(n.search, &n.entry)) {
            const DWORD error = GetLastError();
            FindClose(n.search);
            n.search = INVALID_HANDLE_VALUE;
            if (error != ERROR_NO_MORE_FILES)
                ThrowError(error, n.path);
        }
    }
    return added > 0;
}

struct FileReader::Native {
    QString path;
    QByteArray content;
};

FileReader::FileReader(const QString& Path)
    : m_native(std::make_unique<Native>())
{
    m_native->path = Path;
}

FileReader::~FileReader() = default;

std::optional<QByteArrayView> FileReader::Read(const File& File)
{
    Native& n = *m_native;
    std::unique_ptr<TextStream> stream;
    try {
        stream = FileSystemObject().OpenTextFile(
            n.path + File.Name(), IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    n.content = stream->ReadAllBytes();
    return QByteArrayView(n.content);
}

std::thread StartFileThread(std::function<void()> Work)
{
    // Nothing to set up on Windows: the thread is a plain one.
    return std::thread(std::move(Work));
}

bool FileSystemObject::FolderExists(const QString& Path) const
{
    const DWORD attributes = GetFileAttributesW(NativePath(Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void FileSystemObject::CreateFolder(const QString& Path) const
{
    if (!CreateDirectoryW(NativePath(Path).c_str(), nullptr))
        ThrowLastError(Path);
}

std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(const QString& Path, IOMode Mode,
    bool Create, TextFormat /*Format*/, const std::optional<FileVersion>& Expected) const
{
    const std::wstring path = NativePath(Path);
    if (Mode == IOMode::ForReading) {
        // Shared with every kind of access, so that reading never stands in
        // the way of another program; a file that another program holds
        // without sharing fails to open here.
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            ThrowLastError(Path);
        LARGE_INTEGER size;
        DWORD error = GetFileType(handle) != FILE_TYPE_DISK ? ERROR_INVALID_FUNCTION
            : !GetFileSizeEx(handle, &size)                 ? GetLastError()
                                                            : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) {
            CloseHandle(handle);
            ThrowError(error, Path);
        }
        auto native = std::make_unique<TextStream::Native>(
            handle, Mode, Path, std::wstring(), INVALID_FILE_ATTRIBUTES, std::nullopt);
        native->m_size = qsizetype(size.QuadPart);
        native->m_version = VersionOfHandle(handle);
        return std::unique_ptr<TextStream>(new TextStream(std::move(native)));
    }

    if (Expected && !IsStill(path, *Expected))
        ThrowChanged(Path);
    const DWORD attributes = ReplaceableAttributes(path, Path);
    if (attributes == INVALID_FILE_ATTRIBUTES && !Create)
        ThrowError(ERROR_FILE_NOT_FOUND, Path);

    const std::wstring folder = FolderOf(path);
    RemoveLeftoverTemporaryFiles(folder);
    std::wstring temporaryPath;
    const HANDLE handle = CreateTemporaryFile(folder, Path, temporaryPath);
    return std::unique_ptr<TextStream>(new TextStream(std::make_unique<TextStream::Native>(
        handle, Mode, Path, std::move(temporaryPath), attributes, Expected)));
}

void FileSystemObject::DeleteFile(const QString& Path, bool Force,
    const std::optional<FileVersion>& Expected, std::chrono::milliseconds Patience) const
{
    const std::wstring path = NativePath(Path);
    if (Expected && !IsStill(path, *Expected))
        ThrowChanged(Path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (!Force)
            ThrowError(ERROR_ACCESS_DENIED, Path);
        if (!SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
            ThrowLastError(Path);
    }
    // A program that holds the file without sharing its deletion (a scanner
    // reading what was just written) is waited for, as a replacement waits;
    // each try checks the version again.
    const ULONGLONG started = GetTickCount64();
    for (DWORD waited = 0;; ++waited) {
        if (DeleteFileW(path.c_str()))
            return;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || GetTickCount64() - started >= ULONGLONG(Patience.count()))
            ThrowError(error, Path);
        Sleep(waited < 10 ? 1 : 10);
        if (Expected && !IsStill(path, *Expected))
            ThrowChanged(Path);
    }
}

void FileSystemObject::RenameFile(const QString& From, const QString& To) const
{
    const std::wstring from = NativePath(From);
    const std::wstring to = NativePath(To);
    // Without leave to replace, the system refuses a name that another file
    // has, and takes one that only changes the case of this file's own. A
    // page that another program has open only for a moment (a reload, a
    // backlinks scan) is tried again for a while, as a save does.
    const DWORD error = WhileHeld(TextStream::ShortPatience,
        [&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH); });
    if (error != ERROR_SUCCESS) {
        const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        ThrowError(error, exists ? To : From);
    }
}

void FileSystemObject::CheckWritable(const QString& Path) const
{
    ReplaceableAttributes(NativePath(Path), Path);
}

void FileSystemObject::CheckFileName(const QString& Path) const
{
    const QString name = QDir::fromNativeSeparators(Path).section(u'/', -1);
    if (!IsPlainFileName(name))
        ThrowError(ERROR_INVALID_NAME, Path);
    // Paths are handed to the system as they are, without the prefix that
    // lifts its limit on their length.
    if (NativePath(Path).size() >= MAX_PATH)
        ThrowError(ERROR_FILENAME_EXCED_RANGE, Path);
}

void FileSystemObject::SyncFolder(const QString& Path) const
{
    // The renames of files (MoveFileExW) are written through as they are
    // made, but the saves' moves through their handles are not: the folder's
    // flush puts them on the disk. Some file systems cannot flush a folder;
    // the changes are made all the same, so a failure here is no failure.
    const HANDLE folder = CreateFileW(NativePath(Path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(folder);
    CloseHandle(folder);
}

FileVersion FileSystemObject::VersionOf(const QString& Path) const
{
    return VersionAt(NativePath(Path));
}

void FileSystemObject::RemoveUnfinishedSaves(const QString& Folder) const
{
    RemoveLeftoverTemporaryFiles(NativePath(Folder));
}

Folder FileSystemObject::GetFolder(const QString& Path) const
{
    const DWORD attributes = GetFileAttributesW(NativePath(Path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        ThrowLastError(Path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        ThrowError(ERROR_DIRECTORY, Path);
    return Folder(Path);
}

bool IsPlainFileName(QStringView Name)
{
    if (Name.isEmpty() || Name == u"." || Name == u".." || IsUnfinishedWriteName(Name))
        return false;
    // ":" would name a stream of another file, the others are refused or
    // taken as wildcards; a trailing dot or space is dropped by the system,
    // so that the name would stand for another file.
    for (const QChar c : Name) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    if (Name.endsWith(u'.') || Name.endsWith(u' '))
        return false;
    return !IsDeviceName(Name);
}

PlatformError PlatformError::FromSystemCode(int error, const QString& path)
{
    return PlatformError(SystemDescription(DWORD(error)), path);
}

std::optional<QByteArray> FileNameBytes(QStringView Name)
{
    // A lone surrogate, which the system allows in a name, has no UTF-8.
    for (qsizetype i = 0; i < Name.size(); ++i) {
        if (Name[i].isHighSurrogate() && i + 1 < Name.size() && Name[i + 1].isLowSurrogate())
            ++i;
        else if (Name[i].isSurrogate())
            return std::nullopt;
    }
    return Name.toUtf8();
}

QString FileNameFromBytes(QByteArrayView Bytes)
{
    return QString::fromUtf8(Bytes);
}

bool IsFaithfulToQt(const QString& /*Path*/)
{
    // Qt's file classes hand the wide-character path to the same calls.
    return true;
}

QString DisplayFileName(QStringView Name)
{
    // The system keeps names as the characters they show.
    return Name.toString();
}
