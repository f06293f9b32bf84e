#include "store/page_links.h"

#include "platform/file_system.h"
#include "store/page_scan.h"
#include "store/page_search.h"

#include <QHash>
#include <QSet>

#include <mutex>
#include <utility>

PageLinks FindPageLinks(const QString& Folder, std::stop_token Stop)
{
    if (!FileSystemObject().FolderExists(Folder))
        return PageLinks();
    // The words of each page, each once, as the threads find them.
    std::mutex lock;
    std::vector<std::pair<QString, QSet<QString>>> pages;
    QStringList unopened;
    ScanPageFiles(
        Folder,
        [&](const QString& name, QByteArrayView bytes) {
            QSet<QString> words = WikiWordsOfFile(bytes);
            const std::lock_guard<std::mutex> guard(lock);
            pages.emplace_back(name, std::move(words));
            return false;
        },
        Stop, &unopened);
    if (Stop.stop_requested())
        return PageLinks();

    QSet<QString> names(unopened.cbegin(), unopened.cend());
    for (const auto& [name, words] : pages)
        names.insert(name);
    QSet<QString> linked;
    QHash<QString, PageNames> wanted;
    for (const auto& [name, words] : pages) {
        for (const QString& word : words) {
            if (word != name)
                linked.insert(word);
            if (!names.contains(word))
                wanted[word].append(name);
        }
    }

    PageLinks links;
    for (const QString& word : InNameOrder(wanted.keys()))
        links.wanted.push_back({ word, InNameOrder(wanted.value(word)) });
    PageNames orphans;
    for (const QString& name : names) {
        if (!linked.contains(name))
            orphans.append(name);
    }
    links.orphans = InNameOrder(orphans);
    return links;
}
