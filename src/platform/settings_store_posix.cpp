#include "platform/settings_location.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

std::unique_ptr<QSettings> OpenSettings(const QString& application, const QString& testingStore)
{
    // The user's store is one file named after the application in the
    // settings folder; a test's store is a folder of its own holding that file.
    if (testingStore.isEmpty())
        return std::make_unique<QSettings>(
            QSettings::NativeFormat, QSettings::UserScope, application);
    return std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, testingStore, application);
}

QString SettingsFile(const QString& application, const QString& testingStore)
{
    // QSettings reads its file as soon as it is made, and a named pipe or a
    // device there would block it for ever; so the place is found through a
    // store that has no file yet.
    const QString probe = QStringLiteral(".quillory-settings-probe");
    const auto probing = OpenSettings(probe, testingStore);
    const QFileInfo file(probing->fileName());
    if (!file.fileName().startsWith(probe))
        return QString();
    return file.path() + QLatin1Char('/') + application + file.fileName().mid(probe.size());
}

void RemoveSettingsStoreForTesting(const QString& Name)
{
    if (Name.isEmpty())
        return;
    const auto store = OpenSettings(QStringLiteral("Quillory"), Name);
    QDir(QFileInfo(store->fileName()).path()).removeRecursively();
}
