#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The files that stand in a folder only while a write is under way: the new
// content of a file, written beside it under another name and then renamed
// over it. Such a file is no page, whoever writes it: this program's saves,
// or a sync tool copying a page in from another device.

// A new name for the file a save writes before it takes the place of the
// file saved, with a random part. It stays in the same folder, so that the
// last step is a rename within one folder, which the system makes in one
// step, and it is a name that the common sync tools leave alone by default
// (Syncthing skips names that start with "~syncthing~" on every system;
// Dropbox, Nextcloud and OneDrive skip names that start with "~" and end in
// ".tmp"), so that none of them copies a save to another device half-made.
// Never throws.
QString NewSaveFileName();

// Whether Name is one that NewSaveFileName gives, or one that the saves of
// earlier versions of the program gave (".quillory-save-" and the random
// part), so that their leftovers are known too. Only names made exactly so
// count: a user's own file that merely starts the same way is no save file.
// Never throws.
bool IsSaveFileName(QStringView Name);

// The name of the file that Name, the name of a sync tool's file for a copy
// in progress, is to become; nothing when Name is no such name. Known are
// Syncthing's (".syncthing.NAME.tmp", "~syncthing~NAME.tmp"), Nextcloud's
// and ownCloud's (".NAME.~" and up to 8 hexadecimal digits), Resilio
// Sync's ("NAME.!sync") and Unison's (".unison.NAME.SUM.unison.tmp"). A
// name too long for the tool to keep whole gives an empty name: it is still
// a copy in progress. Never throws.
std::optional<QString> SyncToolCopyTarget(QStringView Name);

// Whether a sync tool's copy in progress named Name, last modified at
// Modified (nanoseconds since 1970), is one that nobody finishes any more:
// a copy of a save (which the tool cannot finish, since the save is gone), or
// one left untouched for an hour, which the tool has given up or lost in a
// crash. Never throws.
bool IsAbandonedSyncToolCopy(QStringView Name, qint64 Modified);

// Whether Name is a file of a write under way, by this program or by a sync
// tool (the two above). Never throws.
bool IsUnfinishedWriteName(QStringView Name);
