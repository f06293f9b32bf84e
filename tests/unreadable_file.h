#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Turns an existing file into one that opens but cannot be read, for as long
// as this object lives, as a failing disk would: on Linux the file is put
// aside and its name made a link to /proc/self/mem, whose first page no
// process can read; on Windows another handle holds an exclusive lock on the
// whole file, so that reading it fails. The file is put back as it was when
// the object goes.
class UnreadableFile {
public:
    // Whether this system lets a test make such a file. Wine, which runs the
    // Windows tests here, does not hold reads to another handle's lock.
    static bool Possible();

    explicit UnreadableFile(const QString& path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // Whether the file is still the unreadable one: nothing was written over
    // it or put in its place.
    bool Untouched() const;

private:
    struct Native;
    QString m_path;
    QByteArray m_content;
    std::unique_ptr<Native> m_native;
};
