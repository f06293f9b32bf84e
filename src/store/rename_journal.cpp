#include "store/rename_journal.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace {

// The journal is a few lines of ASCII: a first line that says what the file
// is, one line per field, and a last line that shows the journal whole. Names
// are percent-encoded UTF-8, so that any name, one with a line break or bytes
// that are no text, stands on one line and comes back as it was.
const QByteArray Heading = "Quillory rename journal 1";
const QByteArray End = "end";

QByteArray Encoded(const QString& name)
{
    return name.toUtf8().toPercentEncoding();
}

QString Decoded(QByteArrayView field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field.toByteArray()));
}

[[noreturn]] void ThrowNoJournal()
{
    throw PlatformError(
        QStringLiteral("The file holds no whole rename journal"), RenameJournal::Location());
}

} // namespace

QString RenameJournal::Location()
{
    return ProgramFolder() + PathSeparator() + QStringLiteral("rename-journal");
}

void RenameJournal::Write() const
{
    QByteArray content = Heading + '\n';
    content += "from " + Encoded(oldName) + '\n';
    content += "to " + Encoded(newName) + '\n';
    content += moveFile ? "move yes\n" : "move no\n";
    for (const QString& page : pages)
        content += "page " + Encoded(page) + '\n';
    content += End + '\n';
    const std::unique_ptr<TextStream> stream
        = FileSystemObject().OpenTextFile(Location(), IOMode::ForWriting, true, TextFormat::Ascii);
    stream->WriteBytes(content);
    stream->Close();
}

std::optional<RenameJournal> RenameJournal::Read()
{
    const FileSystemObject fileSystem;
    const QString location = Location();
    if (fileSystem.VersionOf(location).kind == FileVersion::Kind::Missing)
        return std::nullopt;
    const std::unique_ptr<TextStream> stream
        = fileSystem.OpenTextFile(location, IOMode::ForReading, false, TextFormat::Ascii);
    const QList<QByteArray> lines = stream->ReadAllBytes().split('\n');
    // The content ends in a line break, which leaves an empty last part.
    if (lines.size() < 6 || lines.front() != Heading || lines.at(lines.size() - 2) != End
        || !lines.back().isEmpty())
        ThrowNoJournal();
    RenameJournal journal;
    const auto field = [&lines](qsizetype line, QByteArrayView key) {
        const QByteArray& text = lines.at(line);
        if (!text.startsWith(key) || text.size() <= key.size() || text.at(key.size()) != ' ')
            ThrowNoJournal();
        return QByteArrayView(text).sliced(key.size() + 1);
    };
    journal.oldName = Decoded(field(1, "from"));
    journal.newName = Decoded(field(2, "to"));
    const QByteArrayView move = field(3, "move");
    if (move != "yes" && move != "no")
        ThrowNoJournal();
    journal.moveFile = move == "yes";
    for (qsizetype line = 4; line < lines.size() - 2; ++line)
        journal.pages.append(Decoded(field(line, "page")));
    if (journal.oldName.isEmpty() || journal.newName.isEmpty())
        ThrowNoJournal();
    return journal;
}

void RenameJournal::Remove()
{
    const FileSystemObject fileSystem;
    const QString location = Location();
    if (fileSystem.VersionOf(location).kind != FileVersion::Kind::Missing)
        fileSystem.DeleteFile(location, true);
}
