#include "store/rename_log.h"

#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace {

// A few lines of ASCII, as the rename journal: a first line that says what
// the file is, a line per rename, oldest first, and a last line that shows
// the file whole. Names are percent-encoded UTF-8.
const QByteArray Heading = "Quillory renames 1";
const QByteArray End = "end";

// A rename, and the file moved as the system tells it (a move keeps all but
// its change time): a file number alone may be a later file's, once the
// moved one is gone.
struct Entry {
    QString from;
    QString to;
    quint64 device = 0;
    quint64 file = 0;
    qint64 size = 0;
    qint64 modified = 0;

    bool IsOf(const FileVersion& version) const
    {
        return device == version.device && file == version.file && size == version.size
            && modified == version.modified;
    }
};

QByteArray Encoded(const QString& name)
{
    return name.toUtf8().toPercentEncoding();
}

QString Decoded(const QByteArray& field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

// The renames the log holds; none when there is no log or it is not whole.
std::vector<Entry> ReadEntries()
{
    const FileSystemObject fileSystem;
    const QString location = RenameLog::Location();
    if (fileSystem.VersionOf(location).kind != FileVersion::Kind::Present)
        return {};
    QList<QByteArray> lines;
    try {
        lines = fileSystem.OpenTextFile(location, IOMode::ForReading, false, TextFormat::Ascii)
                    ->ReadAllBytes()
                    .split('\n');
    } catch (const PlatformError&) {
        return {};
    }
    // The content ends in a line break, which leaves an empty last part.
    if (lines.size() < 3 || lines.front() != Heading || lines.at(lines.size() - 2) != End
        || !lines.back().isEmpty())
        return {};
    std::vector<Entry> entries;
    for (qsizetype line = 1; line < lines.size() - 2; ++line) {
        const QList<QByteArray> fields = lines.at(line).split(' ');
        if (fields.size() != 7 || fields.at(0) != "renamed")
            return {};
        Entry entry;
        entry.from = Decoded(fields.at(1));
        entry.to = Decoded(fields.at(2));
        bool read[4] = {};
        entry.device = fields.at(3).toULongLong(&read[0]);
        entry.file = fields.at(4).toULongLong(&read[1]);
        entry.size = fields.at(5).toLongLong(&read[2]);
        entry.modified = fields.at(6).toLongLong(&read[3]);
        if (!read[0] || !read[1] || !read[2] || !read[3] || entry.from.isEmpty()
            || entry.to.isEmpty())
            return {};
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

QString RenameLog::Location()
{
    return ProgramFolder() + PathSeparator() + QStringLiteral("renames");
}

void RenameLog::Note(const QString& From, const QString& To, const FileVersion& Moved) noexcept
{
    try {
        std::vector<Entry> entries = ReadEntries();
        entries.push_back({ From, To, Moved.device, Moved.file, Moved.size, Moved.modified });
        const size_t first = entries.size() > size_t(Kept) ? entries.size() - size_t(Kept) : 0;
        QByteArray content = Heading + '\n';
        for (size_t i = first; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            content += "renamed " + Encoded(entry.from) + ' ' + Encoded(entry.to) + ' '
                + QByteArray::number(entry.device) + ' ' + QByteArray::number(entry.file) + ' '
                + QByteArray::number(entry.size) + ' ' + QByteArray::number(entry.modified) + '\n';
        }
        content += End + '\n';
        const std::unique_ptr<TextStream> stream = FileSystemObject().OpenTextFile(
            Location(), IOMode::ForWriting, true, TextFormat::Ascii);
        stream->WriteBytes(content);
        stream->Close();
    } catch (const std::exception&) {
        // Only the other windows' following is lost.
    }
}

namespace {

// The name that the page of entries[first], whose rename is the one looked
// for, has after it and the later renames that follow it by name (a page
// that links to itself is a new file once its links change): nothing when it
// has Name again.
std::optional<QString> NameAfter(
    const std::vector<Entry>& entries, size_t first, const QString& Name)
{
    QString name = entries[first].to;
    for (size_t i = first + 1; i < entries.size(); ++i) {
        if (entries[i].from == name)
            name = entries[i].to;
    }
    if (name == Name)
        return std::nullopt;
    return name;
}

// The place of the last rename that matches; entries.size() for none.
template <typename Matches> size_t LastMatching(const std::vector<Entry>& entries, Matches matches)
{
    for (size_t i = entries.size(); i-- > 0;) {
        if (matches(entries[i]))
            return i;
    }
    return entries.size();
}

} // namespace

std::optional<QString> RenameLog::NewNameOf(const QString& Name, const FileVersion& Known) noexcept
{
    if (Known.kind != FileVersion::Kind::Present)
        return std::nullopt;
    try {
        // The last move of this very file from this name: a page of the same
        // name made again later is another file.
        const std::vector<Entry> entries = ReadEntries();
        const size_t last = LastMatching(
            entries, [&](const Entry& entry) { return entry.from == Name && entry.IsOf(Known); });
        return last == entries.size() ? std::nullopt : NameAfter(entries, last, Name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> RenameLog::NewNameOf(const QString& Name) noexcept
{
    try {
        const std::vector<Entry> entries = ReadEntries();
        const size_t last
            = LastMatching(entries, [&](const Entry& entry) { return entry.from == Name; });
        return last == entries.size() ? std::nullopt : NameAfter(entries, last, Name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
