#pragma once

#include "platform/platform_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// How a text file is opened: for reading its whole content, or for writing a
// new content that replaces the old one.
enum class IOMode { ForReading = 1, ForWriting = 2 };

// The one text format pages use: 8-bit text in the code page of code_page.h.
enum class TextFormat { Ascii = 0 };

// One version of a file as the system last showed it: missing, or present
// with its identity (device and file number), size, modification time and
// change time in nanoseconds since 1970, or present but not readable (with
// what the system told of it, where it told anything). Two versions are equal
// exactly when all of this is. The change time is the system's own: a program
// can set the modification time back (an archive, a copy that keeps times) but
// not this one, so a rewrite of the same size shows in it.
struct FileVersion {
    enum class Kind { Missing, Present, Unreadable };
    Kind kind = Kind::Missing;
    quint64 device = 0;
    quint64 file = 0;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;

    bool operator==(const FileVersion&) const = default;
};

// A write or a deletion found the file no longer at the version it was given,
// or given a version that could not be read, so it changed nothing on disk.
class FileChangedError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// An open text file. A stream for reading reads the file when first asked and
// decodes it through the code page; a stream for writing collects nothing in
// memory and replaces the file only when it is closed, so that the file holds
// either its old content or the whole new one, whatever happens on the way.
// Released without Close, a stream for writing leaves the file as it was.
class TextStream {
public:
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream();

    // Writes exactly the characters of Text, adding nothing. Throws
    // PlatformError naming the character when the code page cannot hold one
    // (nothing is written then), or with the system's description when the
    // write fails; the file keeps its old content either way.
    void Write(QStringView Text);

    // Writes exactly Bytes, raw, as the file's bytes in the code page: for a
    // change made on a page's bytes, which keeps every byte around it as it
    // was. Throws PlatformError when the write fails; the file keeps its old
    // content.
    void WriteBytes(QByteArrayView Bytes);

    // When the replacement of a file's content reaches the disk: with the
    // close, or with a later SyncFolder of its folder, for a caller that
    // replaces many files and can make each again after a crash (a file
    // whose replacement was lost keeps its old content, whole).
    enum class Placing { Synced, SyncedLater };

    // For writing: flushes the new content to the disk and puts it in place of
    // the file's old content in one step, keeping the file's permissions and,
    // where the system allows it, its owner and group. A file reached through
    // symbolic links gets the new content where the links lead; the links
    // stay. For reading: closes the file. Throws PlatformError when the flush
    // or the replacement fails, FileChangedError when the stream was opened
    // with an expected version and the file is no longer that version; the
    // file then keeps its old content.
    //
    // Where the system refuses to replace a file that another program holds
    // open (on Windows, where a virus scanner, an indexer or a sync tool opens
    // a file just written for a few hundred milliseconds), the replacement is
    // tried again until Patience has passed, and then fails with the system's
    // error. A thread that others wait for keeps it short.
    void Close(std::chrono::milliseconds Patience = ShortPatience, Placing When = Placing::Synced);

    // The wait for a program that holds the file, for a thread that others
    // wait for: long enough for another instance reading the page.
    static constexpr std::chrono::milliseconds ShortPatience { 500 };

    // For reading: the version of the file opened. For writing: Missing until
    // Close has put the new content in place, then the version it made.
    // Never throws.
    FileVersion Version() const;

    // Whether nothing is left to read; true at once for an empty file. Throws
    // PlatformError when the file cannot be read.
    bool AtEndOfStream();

    // The rest of the file, decoded through the code page. Throws PlatformError
    // when the file cannot be read.
    QString ReadAll();

    // The rest of the file as its raw bytes, undecoded, for searches that work
    // on the code page's bytes. Throws PlatformError when the file cannot be
    // read.
    QByteArray ReadAllBytes();

private:
    friend class FileSystemObject;
    // What the system's implementation keeps for the open file.
    struct Native;
    explicit TextStream(std::unique_ptr<Native> native);

    std::unique_ptr<Native> m_native;
};

// A file listed in a folder.
class File {
public:
    explicit File(QString name)
        : m_name(std::move(name))
    {
    }

    // The file's name, without its folder.
    QString Name() const { return m_name; }

private:
    QString m_name;
};

// A folder that existed when it was reached through GetFolder.
class Folder {
public:
    explicit Folder(QString path)
        : m_path(std::move(path))
    {
    }

    // The regular files directly in the folder, in the order the system lists
    // them; subfolders, pipes, devices and the files of unfinished writes
    // (this program's saves and the sync tools' copies in progress, see
    // unfinished_writes.h) are left out. Every name, whatever bytes the system holds for
    // it, opens the same file again under the folder's path. Throws
    // PlatformError when the folder cannot be listed.
    std::vector<File> Files() const;

private:
    QString m_path;
};

// The listing of a folder read a part at a time, so that work on the first
// files can go on while the rest are still being listed. It gives the files
// of Folder::Files, in the same order.
class FolderListing {
public:
    // Starts listing the folder Path. Throws PlatformError when it cannot be
    // opened for listing (missing, no folder, no access).
    explicit FolderListing(const QString& Path);
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    // Appends the next files of the listing to Files, at most about Most of
    // them; false, with nothing appended, once the listing is over. Throws
    // PlatformError when the folder cannot be read further.
    bool Next(std::vector<File>& Files, size_t Most);

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

// Reads the listed files of one folder, one after another, into a buffer of
// its own, for scans that read every file: once the buffer has grown to the
// largest file it allocates nothing more per file. Made and used on one
// thread.
class FileReader {
public:
    // For the files of the folder Path, given with its trailing separator.
    // Never throws: a folder that is gone makes every file one that cannot
    // be opened.
    explicit FileReader(const QString& Path);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // The whole content of the file, raw, valid until the next call; nothing
    // when the file cannot be opened for reading (as OpenTextFile refuses it:
    // missing, no regular file, no access). Throws PlatformError, with the
    // file's path, when it opened but cannot be read.
    std::optional<QByteArrayView> Read(const File& File);

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

// Starts a thread for Work that opens and closes many files, such as a scan
// of every page, so that its opens and closes do not wait on the other
// threads' (on Linux they would queue on the process's one table of file
// descriptors). On Linux the thread has a table of its own, a copy of the
// process's at its start: what it opens no other thread sees, and a
// descriptor the others close stays open in it until it ends. So Work must
// close what it opens, and be short-lived. Throws std::system_error when no
// thread can be started.
std::thread StartFileThread(std::function<void()> Work);

// The file-system operations the program uses. Holds nothing: every call goes
// to the system, and each error is a PlatformError with the system's
// description and the path.
class FileSystemObject {
public:
    // Whether Path is an existing folder. Never throws.
    bool FolderExists(const QString& Path) const;

    // Makes the folder Path; its parent must exist. Throws PlatformError when
    // the folder cannot be made, also when it exists already.
    void CreateFolder(const QString& Path) const;

    // Opens the file Path as a text stream at its start. For reading the file
    // must exist (Create is not used) and be a regular file; for writing it is
    // made when missing and Create is true. A file without any write
    // permission bit is read-only, for every user: opening it for writing
    // fails with "Permission denied". With Expected, a write goes ahead only
    // while the file is that version: the open and again the close check it.
    // Throws PlatformError when the file cannot be opened, FileChangedError
    // when it is not the expected version; nothing is changed on disk then.
    std::unique_ptr<TextStream> OpenTextFile(const QString& Path, IOMode Mode, bool Create,
        TextFormat Format, const std::optional<FileVersion>& Expected = std::nullopt) const;

    // Deletes the file Path; when Path is a symbolic link, the file it leads
    // to goes and the link stays. A read-only file (see OpenTextFile) is
    // deleted only when Force is true, else "Permission denied". With
    // Expected, only while the file is that version. A file that another
    // program holds open for a moment is waited for up to Patience, as
    // TextStream::Close waits. Throws PlatformError when the file cannot be
    // deleted, FileChangedError when it is not the expected version; it then
    // stays as it was.
    void DeleteFile(const QString& Path, bool Force = false,
        const std::optional<FileVersion>& Expected = std::nullopt,
        std::chrono::milliseconds Patience = TextStream::ShortPatience) const;

    // Gives the file From the name To, in the same folder, in one step that
    // the system makes whole or not at all, and puts the change on the disk;
    // a symbolic link is renamed itself. Never replaces a file: To must name
    // none, or be From's own name in another case on a file system whose
    // names ignore case. Throws PlatformError when From is missing or cannot
    // be renamed, or To names another file ("File exists"); nothing changes
    // then.
    void RenameFile(const QString& From, const QString& To) const;

    // Throws PlatformError as OpenTextFile would for writing the existing
    // file Path: a folder, a read-only file. A missing file passes. Changes
    // nothing.
    void CheckWritable(const QString& Path) const;

    // Throws PlatformError when the system could not make a file of the path
    // Path for the sake of its name: no plain file name (see IsPlainFileName),
    // or a name or path too long. Looks at nothing on the disk but the
    // folder's limits.
    void CheckFileName(const QString& Path) const;

    // Puts the renames and deletions made in the folder Path on the disk, as
    // a close does for its own file. Some file systems cannot; the changes
    // are made all the same. Never throws.
    void SyncFolder(const QString& Path) const;

    // The version of the file Path now, following symbolic links: Missing when
    // there is none, Unreadable when the system cannot tell. Never throws.
    FileVersion VersionOf(const QString& Path) const;

    // The folder Path. Throws PlatformError when it does not exist or is no
    // folder.
    Folder GetFolder(const QString& Path) const;

    // Removes the temporary files that saves into the folder Folder (a path
    // that ends in a separator) left when a program was killed or crashed
    // during one; another running program's save in progress is left alone.
    // Done once per folder and run: the first save into a folder does it too,
    // and a later call does nothing. Never throws: a file that cannot be
    // removed stays.
    void RemoveUnfinishedSaves(const QString& Folder) const;
};

// Whether Name can stand for one file directly inside a folder: not empty, no
// path separator or NUL, not "." or "..", not a name of the files of
// unfinished writes (see Folder::Files), and a name that the system's own names map to
// and from without loss. Never throws.
bool IsPlainFileName(QStringView Name);

// The bytes that stand for Name, a name or path as this layer gives it, for
// what keeps names as bytes (the history of the pages, C libraries that take
// paths): on POSIX systems the name's own bytes, on Windows its UTF-8.
// Nothing when Name stands for no file name (see EncodeFileName). Never
// throws.
std::optional<QByteArray> FileNameBytes(QStringView Name);

// The name that FileNameBytes gave Bytes for. Never throws.
QString FileNameFromBytes(QByteArrayView Bytes);

// Whether Qt's own file classes (QFile, QFileSystemWatcher) reach the file
// Path under that string. Never throws.
bool IsFaithfulToQt(const QString& Path);

// Name, a name as Folder::Files gives it, the way the user reads it: a byte
// of a name that is no valid text in the system's encoding shows as its
// character in the code page (so a name written in Windows-1252 reads as it
// did there). For display only: the name to open stays Name. Never throws.
QString DisplayFileName(QStringView Name);
