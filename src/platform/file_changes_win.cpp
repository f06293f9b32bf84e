#include "platform/file_changes.h"

// Windows tells a folder's changes only to a reader that keeps asking
// (ReadDirectoryChangesW), which no save waits for: every change is one that
// the page finds by comparing the file's bytes.
struct FileChanges::Native { };

FileChanges::FileChanges(const QString&)
    : m_native(std::make_unique<Native>())
{
}

FileChanges::~FileChanges() = default;

bool FileChanges::Tells()
{
    return false;
}

quint64 FileChanges::Count()
{
    return 0;
}

void FileChanges::ExpectOwnChange() { }

void FileChanges::OwnChangesDone() { }

bool IsNetworkFolder(const QByteArray&)
{
    return true;
}

void SetFileChangesUntoldForTesting(bool) { }
