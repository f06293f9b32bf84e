#include "platform/unfinished_writes.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr QStringView SavePrefix = u"~syncthing~quillory-save-";
constexpr QStringView SaveSuffix = u".tmp";
constexpr QStringView EarlierSavePrefix = u".quillory-save-";

// A copy that a sync tool has not touched for this long, in nanoseconds, is
// not one it is still making: a tool writes on while it copies, and starts
// again from the start after a failure.
constexpr qint64 AbandonedCopyAge = 60LL * 60 * 1'000'000'000;

bool IsHexadecimal(QStringView digits)
{
    return std::all_of(digits.begin(), digits.end(),
        [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// The random part of a save's name: a 64-bit number in small hexadecimal
// digits.
bool IsRandomPart(QStringView part)
{
    return !part.isEmpty() && part.size() <= 16 && IsHexadecimal(part);
}

// What stands between Prefix and Suffix in Name, when Name starts and ends so
// and something stands there.
std::optional<QStringView> Between(QStringView name, QStringView prefix, QStringView suffix)
{
    if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix)
        || !name.endsWith(suffix))
        return std::nullopt;
    return name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
}

} // namespace

QString NewSaveFileName()
{
    QString name = SavePrefix.toString();
    name += QString::number(QRandomGenerator::system()->generate64(), 16);
    name += SaveSuffix;
    return name;
}

bool IsSaveFileName(QStringView Name)
{
    if (const auto part = Between(Name, SavePrefix, SaveSuffix))
        return IsRandomPart(*part);
    return Name.startsWith(EarlierSavePrefix)
        && IsRandomPart(Name.sliced(EarlierSavePrefix.size()));
}

std::optional<QString> SyncToolCopyTarget(QStringView Name)
{
    // Syncthing names the copy after the file, or after a hash of its path
    // when the name is long; either way the target is what stands between.
    for (const QStringView prefix : { QStringView(u".syncthing."), QStringView(u"~syncthing~") }) {
        if (const auto target = Between(Name, prefix, u".tmp"))
            return target->toString();
    }
    if (const auto target = Between(Name, u".unison.", u".unison.tmp")) {
        const qsizetype sum = target->lastIndexOf(u'.');
        if (sum > 0)
            return target->first(sum).toString();
    }
    if (Name.size() > 6 && Name.endsWith(u".!sync", Qt::CaseInsensitive))
        return Name.chopped(6).toString();
    // Nextcloud's: a dot, the name (cut short when long), ".~" and a random
    // number.
    const qsizetype tilde = Name.lastIndexOf(u".~");
    const qsizetype digits = Name.size() - tilde - 2;
    if (Name.startsWith(u'.') && tilde > 0 && digits >= 1 && digits <= 8
        && IsHexadecimal(Name.sliced(tilde + 2)))
        return Name.sliced(1, tilde - 1).toString();
    return std::nullopt;
}

bool IsAbandonedSyncToolCopy(QStringView Name, qint64 Modified)
{
    const std::optional<QString> target = SyncToolCopyTarget(Name);
    if (!target)
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    return IsSaveFileName(*target) || now - Modified > AbandonedCopyAge;
}

bool IsUnfinishedWriteName(QStringView Name)
{
    return IsSaveFileName(Name) || SyncToolCopyTarget(Name).has_value();
}
