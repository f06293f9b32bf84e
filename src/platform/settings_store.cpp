#include "platform/settings_store.h"

#include "platform/platform_error.h"
#include "platform/settings_location.h"

#include <QSettings>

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

} // namespace

QString GetSetting(const QString& application, const QString& section, const QString& key,
    const QString& defaultValue)
{
    const auto settings = OpenSettings(application, TestingStore());
    const QVariant value = settings->value(KeyPath(section, key));
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(
    const QString& application, const QString& section, const QString& key, const QString& value)
{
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
