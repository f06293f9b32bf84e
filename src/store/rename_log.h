#pragma once

#include "platform/file_system.h"

#include <QString>

#include <optional>

// The renames of pages made lately, kept in a file beside the pages folder:
// another window of the program that shows a page renamed meanwhile follows
// it to its new name, where a save under the old name would make that page
// again, apart from every link that now names the new one.
class RenameLog {
public:
    // How many renames the file keeps, the newest.
    static constexpr int Kept = 64;

    // Where the log is kept: beside the pages folder. Never throws.
    static QString Location();

    // Notes that the page file of From, the file at version Moved (which a
    // move keeps), took the name To. Never throws: a note that cannot be
    // written costs the other windows only their following.
    static void Note(const QString& From, const QString& To, const FileVersion& Moved) noexcept;

    // The name the page Name has now when its file, the file at version
    // Known, took another name since (and maybe another after it): the last
    // one. Nothing when it did not, or the log cannot be read. Never throws.
    static std::optional<QString> NewNameOf(const QString& Name, const FileVersion& Known) noexcept;

    // The name that the page last renamed from Name has now (through later
    // renames): for a page known only by its name, as a step of the way back
    // is. Nothing when no page was renamed from Name, or the log cannot be
    // read. Never throws.
    static std::optional<QString> NewNameOf(const QString& Name) noexcept;
};
