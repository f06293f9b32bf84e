#pragma once

#include <QString>

#include <memory>

class QSettings;

// Where the settings store keeps the values of application, on each system
// (settings_store_win.cpp, settings_store_posix.cpp): the user's store, or the
// store a test named (empty for the user's).
std::unique_ptr<QSettings> OpenSettings(const QString& application, const QString& testingStore);

// The file that holds the values OpenSettings gives, found without reading
// it, or an empty string where the store is no file (the registry). Never
// throws.
QString SettingsFile(const QString& application, const QString& testingStore);
