/*
 * Keeps the file's bytes in memory while a link stands under its name; the link's target is how
 * Untouched, and through it the destructor, tells that nothing replaced it.
 */
#include "unreadable_file.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString Unreadable = QStringLiteral("/proc/self/mem");

} // namespace

struct UnreadableFile::Native { };

bool UnreadableFile::Possible()
{
    return true;
}

UnreadableFile::UnreadableFile(const QString& path)
    : m_path(path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        m_content = file.readAll();
    file.close();
    QFile::remove(path);
    QFile::link(Unreadable, path);
}

UnreadableFile::~UnreadableFile()
{
    if (!Untouched())
        return;
    // The link goes first: opening the path for writing would follow it to its target.
    QFile::remove(m_path);
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly))
        file.write(m_content);
}

bool UnreadableFile::Untouched() const
{
    return QFileInfo(m_path).symLinkTarget() == Unreadable;
}
