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

void RemoveSettingsStoreForTesting(const QString& Name)
{
    if (Name.isEmpty())
        return;
    const auto store = OpenSettings(QStringLiteral("Quillory"), Name);
    QDir(QFileInfo(store->fileName()).path()).removeRecursively();
}
