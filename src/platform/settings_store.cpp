#include "platform/settings_store.h"

#include "platform/platform_error.h"
#include "platform/settings_location.h"

#include <QFileInfo>
#include <QSettings>

#include <iostream>

namespace {

QString& TestingStore()
{
    static QString store;
    return store;
}

// An empty section (a program in the root folder) addresses the keys at the
// top of the application's store.
QString KeyPath(const QString& section, const QString& key)
{
    return section.isEmpty() ? key : section + QLatin1Char('/') + key;
}

// Why the store's file cannot be used, or an empty string when it can: a
// missing file is an empty store, and a registry has no file.
QString UnusableStore(const QString& application)
{
    const QString path = SettingsFile(application, TestingStore());
    if (path.isEmpty())
        return QString();
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return path + QStringLiteral(": the settings file is not a regular file");
    return QString();
}

} // namespace

QString GetSetting(const QString& application, const QString& section, const QString& key,
    const QString& defaultValue)
{
    if (const QString reason = UnusableStore(application); !reason.isEmpty()) {
        std::cerr << "quillory: " << reason.toStdString() << "; using no stored value\n";
        return defaultValue;
    }
    const auto settings = OpenSettings(application, TestingStore());
    const QVariant value = settings->value(KeyPath(section, key));
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(
    const QString& application, const QString& section, const QString& key, const QString& value)
{
    if (const QString reason = UnusableStore(application); !reason.isEmpty())
        throw PlatformError(reason);
    const auto settings = OpenSettings(application, TestingStore());
    settings->setValue(KeyPath(section, key), value);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw PlatformError(QStringLiteral("Could not write the settings"), settings->fileName());
}

void SetSettingsStoreForTesting(const QString& Name)
{
    TestingStore() = Name;
}

QString SettingsFileForTesting(const QString& application)
{
    return SettingsFile(application, TestingStore());
}
