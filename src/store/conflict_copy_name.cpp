#include "store/conflict_copy_name.h"

#include "platform/file_system.h"

#include <QSysInfo>

#include <functional>

namespace {

// The names are read by hand, not by regular expressions: these run on the
// copies' own thread, and Qt keeps a regular expression's working memory for
// each thread that uses one, which a thread not of Qt's own leaves behind at
// its end (and MinGW's build crashes there).

// Where a tool's mark that starts at From in Name ends, or -1 when none does.
using Mark = std::function<qsizetype(QStringView name, qsizetype from)>;

// Where Count characters of the kind Is run from From, or -1.
template <typename Is> qsizetype Run(QStringView name, qsizetype from, qsizetype count, Is is)
{
    if (from + count > name.size())
        return -1;
    for (qsizetype at = from; at < from + count; ++at) {
        if (!is(name[at]))
            return -1;
    }
    return from + count;
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsCapitalOrDigit(QChar c)
{
    return IsDigit(c) || (c >= u'A' && c <= u'Z');
}

// Where Text, compared ignoring case or not, ends at From, or -1.
qsizetype Text(QStringView name, qsizetype from, QStringView text,
    Qt::CaseSensitivity sensitivity = Qt::CaseSensitive)
{
    if (from + text.size() > name.size()
        || name.sliced(from, text.size()).compare(text, sensitivity) != 0)
        return -1;
    return from + text.size();
}

// "(" digits ")" at From: where it ends, or -1.
qsizetype Number(QStringView name, qsizetype from)
{
    qsizetype at = Text(name, from, u"(");
    if (at < 0 || at >= name.size() || !IsDigit(name[at]))
        return -1;
    while (at < name.size() && IsDigit(name[at]))
        ++at;
    return Text(name, at, u")");
}

// A date and a time, "20270102-042531", at From.
qsizetype DateAndTime(QStringView name, qsizetype from)
{
    qsizetype at = Run(name, from, 8, IsDigit);
    at = at < 0 ? -1 : Text(name, at, u"-");
    return at < 0 ? -1 : Run(name, at, 6, IsDigit);
}

// Syncthing's ".sync-conflict-20270102-042531-Y7JTFW6".
qsizetype Syncthing(QStringView name, qsizetype from)
{
    qsizetype at = Text(name, from, u".sync-conflict-");
    at = at < 0 ? -1 : DateAndTime(name, at);
    at = at < 0 ? -1 : Text(name, at, u"-");
    return at < 0 ? -1 : Run(name, at, 7, IsCapitalOrDigit);
}

// Dropbox's, Nextcloud's and ownCloud's " (Laptop's conflicted copy
// 2027-01-02)": the words in the brackets say what the copy is; a number may
// follow, in brackets of its own inside or after them.
qsizetype Conflicted(QStringView name, qsizetype from)
{
    qsizetype at = Text(name, from, u" (");
    if (at < 0)
        return -1;
    const qsizetype inside = at;
    while (at < name.size() && name[at] != u')') {
        if (name[at] == u'(') {
            at = Number(name, at);
            if (at < 0)
                return -1;
        } else {
            ++at;
        }
    }
    if (at == name.size()
        || !name.sliced(inside, at - inside).contains(u"conflicted copy", Qt::CaseInsensitive))
        return -1;
    ++at;
    const qsizetype numbered = Text(name, at, u" ");
    const qsizetype number = numbered < 0 ? -1 : Number(name, numbered);
    return number < 0 ? at : number;
}

// ownCloud's older "_conflict-20270102-042531".
qsizetype OwnCloud(QStringView name, qsizetype from)
{
    const qsizetype at = Text(name, from, u"_conflict-");
    return at < 0 ? -1 : DateAndTime(name, at);
}

// A tool's mark in a copy's name, where it stands before the extension, if
// any: what follows it is nothing or the extension. Of several, the last.
QString Without(QStringView name, const Mark& mark)
{
    QString page;
    for (qsizetype from = 0; from < name.size();) {
        const qsizetype end = mark(name, from);
        if (end < 0) {
            ++from;
            continue;
        }
        const QStringView rest = name.sliced(end);
        // A page named ".hidden" is all extension.
        const bool stem = from > 0 || !rest.isEmpty();
        if (stem && (rest.isEmpty() || rest.startsWith(u'.')))
            page = name.first(from).toString() + rest.toString();
        from = end > from ? end : from + 1;
    }
    return page;
}

} // namespace

std::optional<ConflictCopyName> ConflictCopyOf(QStringView Name, QStringView HostName)
{
    // Most names are pages: each mark is looked for only where its words are.
    const std::pair<Mark, QStringView> marks[] = {
        { Syncthing, u".sync-conflict-" },
        { Conflicted, u"conflicted copy" },
        { OwnCloud, u"_conflict-" },
    };
    for (const auto& [mark, words] : marks) {
        if (!Name.contains(words, Qt::CaseInsensitive))
            continue;
        const QString page = Without(Name, mark);
        if (page.isEmpty())
            continue;
        // A copy of a copy is a copy of the same page.
        if (const std::optional<ConflictCopyName> inner = ConflictCopyOf(page, HostName))
            return inner;
        return ConflictCopyName { page, true };
    }
    if (!HostName.isEmpty() && Name.contains(HostName, Qt::CaseInsensitive)) {
        // OneDrive's "-HOST", also numbered "-HOST-2".
        const Mark oneDrive = [HostName](QStringView name, qsizetype from) {
            qsizetype at = Text(name, from, u"-");
            at = at < 0 ? -1 : Text(name, at, HostName, Qt::CaseInsensitive);
            if (at < 0)
                return at;
            const qsizetype dash = Text(name, at, u"-");
            if (dash < 0 || dash >= name.size() || !IsDigit(name[dash]))
                return at;
            qsizetype number = dash;
            while (number < name.size() && IsDigit(name[number]))
                ++number;
            return number;
        };
        const QString page = Without(Name, oneDrive);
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
