#pragma once

#include <QString>

// The per-user settings store: string values addressed by application, section
// and key. On Windows the values live in the registry, elsewhere in a settings
// file in the user's configuration folder.

// The stored value, or defaultValue when there is none. An unreadable store
// counts as holding nothing.
QString GetSetting(const QString& application, const QString& section, const QString& key,
    const QString& defaultValue);

// Stores the value at once. Throws PlatformError when the store cannot be
// written.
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
