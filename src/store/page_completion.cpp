#include "store/page_completion.h"

#include "platform/file_system.h"
#include "store/page_search.h"

PageCompletion::PageCompletion(const QString& Folder)
{
    const FileSystemObject fileSystem;
    if (!fileSystem.FolderExists(Folder))
        return;
    PageNames names;
    for (const File& file : fileSystem.GetFolder(Folder).Files()) {
        // Only a wiki word is a link.
        QString name = file.Name();
        if (IsWikiWord(name))
            names.append(std::move(name));
    }
    m_names = InNameOrder(names);
}

PageNames PageCompletion::Matching(QStringView Prefix) const
{
    PageNames matching;
    for (const QString& name : m_names) {
        if (name.startsWith(Prefix, Qt::CaseInsensitive))
            matching.append(name);
    }
    return matching;
}
