#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString& TestingFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString ProgramFolder()
{
    if (!TestingFolder().isEmpty())
        return TestingFolder();
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

void SetProgramFolderForTesting(const QString& path)
{
    // In the form the system gives the real one, with its own separators.
    TestingFolder() = QDir::toNativeSeparators(path);
}

QString PathSeparator()
{
    return QString(QDir::separator());
}
