#include "platform/settings_location.h"
#include "platform/settings_store.h"

#include <QSettings>

namespace {

const QString UserSoftware = QStringLiteral("HKEY_CURRENT_USER\\Software");

} // namespace

std::unique_ptr<QSettings> OpenSettings(const QString& application, const QString& testingStore)
{
    // The application's own key, with a key per section below it.
    const QString key = testingStore.isEmpty() ? application : testingStore + u'\\' + application;
    return std::make_unique<QSettings>(UserSoftware + u'\\' + key, QSettings::NativeFormat);
}

QString SettingsFile(const QString& /*application*/, const QString& /*testingStore*/)
{
    return QString();
}

void RemoveSettingsStoreForTesting(const QString& Name)
{
    if (Name.isEmpty())
        return;
    // Removed from its parent, the key goes whole, with its subkeys.
    QSettings(UserSoftware, QSettings::NativeFormat).remove(Name);
}
