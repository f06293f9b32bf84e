#include "store/conflict_copy_name.h"

#include "platform/file_system.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace {

// A tool's mark in a copy's name, where it stands before the extension, if
// any: what follows it is nothing or the extension.
QString Without(QStringView name, const QRegularExpression& mark)
{
    QRegularExpressionMatchIterator found = mark.globalMatch(name);
    QString page;
    while (found.hasNext()) {
        const QRegularExpressionMatch match = found.next();
        const QStringView rest = name.sliced(match.capturedEnd());
        // A page named ".hidden" is all extension.
        const bool stem = match.capturedStart() > 0 || !rest.isEmpty();
        if (stem && (rest.isEmpty() || rest.startsWith(u'.')))
            page = name.first(match.capturedStart()).toString() + rest.toString();
    }
    return page;
}

} // namespace

std::optional<ConflictCopyName> ConflictCopyOf(QStringView Name, QStringView HostName)
{
    static const QRegularExpression syncthing(
        QStringLiteral("\\.sync-conflict-\\d{8}-\\d{6}-[A-Z0-9]{7}"));
    // The words in the brackets say what the copy is; a number may follow, in
    // brackets of its own inside or after them.
    static const QRegularExpression conflicted(
        QStringLiteral(
            " \\((?:[^()]|\\(\\d+\\))*conflicted copy(?:[^()]|\\(\\d+\\))*\\)( \\(\\d+\\))?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression owncloud(QStringLiteral("_conflict-\\d{8}-\\d{6}"));

    // Most names are pages: each pattern is tried only where its words are.
    const std::pair<const QRegularExpression*, QStringView> marks[] = {
        { &syncthing, u".sync-conflict-" },
        { &conflicted, u"conflicted copy" },
        { &owncloud, u"_conflict-" },
    };
    for (const auto& [mark, words] : marks) {
        if (!Name.contains(words, Qt::CaseInsensitive))
            continue;
        const QString page = Without(Name, *mark);
        if (page.isEmpty())
            continue;
        // A copy of a copy is a copy of the same page.
        if (const std::optional<ConflictCopyName> inner = ConflictCopyOf(page, HostName))
            return inner;
        return ConflictCopyName { page, true };
    }
    if (!HostName.isEmpty() && Name.contains(HostName, Qt::CaseInsensitive)) {
        const QRegularExpression onedrive(
            u'-' + QRegularExpression::escape(HostName) + QStringLiteral("(-\\d+)?"),
            QRegularExpression::CaseInsensitiveOption);
        const QString page = Without(Name, onedrive);
        if (!page.isEmpty())
            return ConflictCopyName { page, false };
    }
    return std::nullopt;
}

QString ThisHostName()
{
    return QSysInfo::machineHostName();
}

bool IsConflictCopyIn(const QString& Folder, QStringView Name, QStringView HostName)
{
    const std::optional<ConflictCopyName> copy = ConflictCopyOf(Name, HostName);
    return copy
        && (copy->certain
            || FileSystemObject().VersionOf(Folder + copy->page).kind
                == FileVersion::Kind::Present);
}
