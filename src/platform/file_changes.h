#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Whether another program has changed one file, as the system tells it without
// the file being read: on Linux the notices of the file's folder (a file
// written, made, deleted or renamed in place of it) and of the file itself
// (written through another of its names). A change that leaves the file's
// size and times as they were is told as any other. Where the system cannot
// tell every change, Tells() is false and the caller must compare the file's
// bytes: a network folder, whose other machines' writes it never sees, a
// folder that cannot be watched, and on Windows every folder.
//
// The program's own save, which renames a new file over this one or deletes
// it, is announced first: the notice it makes is no change. Safe to use from
// several threads at once.
class FileChanges {
public:
    // Watches the file Path from now on; changes made before are not told.
    // Never throws: a file that cannot be watched is one whose changes are
    // not told.
    explicit FileChanges(const QString& Path);
    ~FileChanges();
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    // Whether every change of the file is told. Never throws.
    bool Tells();
    // How many changes of the file have been told so far, the notices that
    // have come read first; only ever grows. Never throws.
    quint64 Count();

    // The program is about to put a new file in place of this one, or to
    // delete it: the one notice that this makes is no change. Never throws.
    void ExpectOwnChange();
    // The program's own changes are done: the file now in place is the one
    // watched, and no further notice is taken for one of them. Never throws.
    void OwnChangesDone();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

// Whether the folder is on a file system that other machines write, so that
// the local system sees none of their writes. True when it cannot be told.
bool IsNetworkFolder(const QByteArray& Folder);

// For tests: every FileChanges made afterwards tells no change, as on a
// network folder, so that the file's bytes are compared.
void SetFileChangesUntoldForTesting(bool Untold);
