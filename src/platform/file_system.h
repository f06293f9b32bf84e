#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// How a text file is opened: for reading its whole content, or for writing a
// new content that replaces the old one.
enum class IOMode { ForReading = 1, ForWriting = 2 };

// The one text format pages use: 8-bit text in the code page of code_page.h.
enum class TextFormat { Ascii = 0 };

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

    // For writing: flushes the new content to the disk and puts it in place of
    // the file's old content in one step, keeping the file's permissions.
    // For reading: closes the file. Throws PlatformError when the flush or the
    // replacement fails; the file then keeps its old content.
    void Close();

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
    // them; subfolders, pipes, devices and the temporary files of unfinished
    // writes are left out. Throws PlatformError when the folder cannot be
    // listed.
    std::vector<File> Files() const;

private:
    QString m_path;
};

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
    // fails with "Permission denied". Throws PlatformError when the file
    // cannot be opened; nothing is changed on disk then.
    std::unique_ptr<TextStream> OpenTextFile(
        const QString& Path, IOMode Mode, bool Create, TextFormat Format) const;

    // Deletes the file Path. A read-only file (see OpenTextFile) is deleted only
    // when Force is true, else "Permission denied". Throws PlatformError when
    // the file cannot be deleted; it then stays as it was.
    void DeleteFile(const QString& Path, bool Force = false) const;

    // The folder Path. Throws PlatformError when it does not exist or is no
    // folder.
    Folder GetFolder(const QString& Path) const;
};

// Whether Name can stand for one file directly inside a folder: not empty, no
// path separator or NUL, not "." or "..", and not a name kept for the
// temporary files of unfinished writes.
bool IsPlainFileName(QStringView Name);
