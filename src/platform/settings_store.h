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

// Tests keep their values in a store of their own, named Name, in place of the
// user's: on Windows a key of its own under HKEY_CURRENT_USER\Software,
// elsewhere a settings file of its own. An empty name goes back to the user's
// store.
void SetSettingsStoreForTesting(const QString& Name);

// Removes the store that SetSettingsStoreForTesting named Name, with all it
// holds; the user's store is never touched. Never throws.
void RemoveSettingsStoreForTesting(const QString& Name);

// The file that holds application's values in the store in use, or an empty
// string where the store is no file (the registry). For tests that need to
// put something in its way. Never throws.
QString SettingsFileForTesting(const QString& application);
