#include "platform/settings_store.h"

#include "platform/platform_error.h"

#include <QFileInfo>
#include <QSettings>

#include <iostream>

namespace {

// An empty section (a program in the root folder) addresses the keys at the
// top of the application's store.
QString KeyPath(const QString& section, const QString& key)
{
    return section.isEmpty() ? key : section + QLatin1Char('/') + key;
}

// Where the store keeps the application's values when they live in a file.
// QSettings reads its file as soon as it is made, and a named pipe or a device
// there would block it for ever; so the place is found through a store that
// has no file yet, and checked before the real one is made.
QString StoreFile(const QString& application)
{
    const QString probe = QStringLiteral(".quillory-settings-probe");
    const QSettings probing(QSettings::NativeFormat, QSettings::UserScope, probe);
    const QFileInfo file(probing.fileName());
    if (!file.fileName().startsWith(probe))
        return QString();
    return file.path() + QLatin1Char('/') + application + file.fileName().mid(probe.size());
}

// Why the store's file cannot be used, or an empty string when it can: a
// missing file is an empty store, and a registry has no file.
QString UnusableStore(const QString& application)
{
    const QString path = StoreFile(application);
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
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, application);
    const QVariant value = settings.value(KeyPath(section, key));
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(
    const QString& application, const QString& section, const QString& key, const QString& value)
{
    if (const QString reason = UnusableStore(application); !reason.isEmpty())
        throw PlatformError(reason);
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, application);
    settings.setValue(KeyPath(section, key), value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PlatformError(QStringLiteral("Could not write the settings"), settings.fileName());
}
