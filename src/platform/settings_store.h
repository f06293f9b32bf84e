#pragma once

#include <QString>

// The per-user settings store: string values addressed by application, section
// and key. On Windows the values live in the registry, elsewhere in a settings
// file in the user's configuration folder.

// The stored value, or defaultValue when there is none. An unreadable store
// counts as holding nothing, and so does a store file that is no regular file
// (a named pipe would block the read for ever); the reason then goes to
// standard error.
QString GetSetting(const QString& application, const QString& section, const QString& key,
    const QString& defaultValue);

// Stores the value at once. Throws PlatformError when the store cannot be
// written, or its file is no regular file.
void SaveSetting(
    const QString& application, const QString& section, const QString& key, const QString& value);
