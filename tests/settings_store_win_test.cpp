// The settings store on Windows: per-user values in the registry, under the
// application, the section and the key, read back by the registry's own calls.

#include "platform/settings_store.h"

#include <QRandomGenerator>
#include <QTest>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const wchar_t* Wide(const QString& text)
{
    // Works because wchar_t has 16 bits on Windows. The pointer leads into the string's own
    // buffer, so it is good only while that string lives unchanged.
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The string value Name of the key Path under HKEY_CURRENT_USER, or "<absent>".
QString RegistryValue(const QString& path, const QString& name)
{
    wchar_t buffer[256];
    // The size is in bytes, not characters. A value that does not fit into the 256 characters, or
    // is not a plain string, fails the call and also reads as "<absent>".
    DWORD size = sizeof buffer;
    if (RegGetValueW(
            HKEY_CURRENT_USER, Wide(path), Wide(name), RRF_RT_REG_SZ, nullptr, buffer, &size)
        != ERROR_SUCCESS)
        return u"<absent>"_s;
    return QString::fromWCharArray(buffer);
}

bool KeyExists(const QString& path)
{
    HKEY key = nullptr;
    // Any failure to open counts as absent, a refused access included.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

// The whole run works under a key of its own: initTestCase switches the store to it, cleanup
// removes it after every row, and cleanupTestCase switches back.
class SettingsStoreWinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void valuesLiveInTheRegistry_data();
    void valuesLiveInTheRegistry();
    void absentValueGivesDefault();
    void testStoreIsRemovedWhole();

private:
    // A random 32-bit number as eight hex digits, padded with zeros, so 0x1a2b gives
    // "QuilloryTest-00001a2b". Runs at the same time are thus unlikely to share a key.
    const QString m_store
        = u"QuilloryTest-%1"_s.arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
};

void SettingsStoreWinTest::initTestCase()
{
    SetSettingsStoreForTesting(m_store);
}

void SettingsStoreWinTest::cleanup()
{
    RemoveSettingsStoreForTesting(m_store);
}

void SettingsStoreWinTest::cleanupTestCase()
{
    SetSettingsStoreForTesting(QString());
}

void SettingsStoreWinTest::valuesLiveInTheRegistry_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    // The %1 is filled with the store's name in the test, as a row cannot write it out beforehand.
    QTest::newRow("a program folder's name is a key")
        << u"Wiki"_s << u"Software\\%1\\Quillory\\Wiki"_s;
    QTest::newRow("a name with spaces and accents")
        << u"Mes Notes \u00E9t\u00E9"_s << u"Software\\%1\\Quillory\\Mes Notes \u00E9t\u00E9"_s;
    // Without a section the value sits directly in the application's key, with no empty level
    // between.
    QTest::newRow("a program at the root of a drive has no section")
        << QString() << u"Software\\%1\\Quillory"_s;
}

void SettingsStoreWinTest::valuesLiveInTheRegistry()
{
    QFETCH(QString, section);
    QFETCH(QString, key);

    SaveSetting(u"Quillory"_s, section, u"Page"_s, u"GardenNotes"_s);

    // Read past GetSetting first: a wrong path used alike for saving and reading would otherwise
    // go unnoticed.
    QCOMPARE(RegistryValue(key.arg(m_store), u"Page"_s), u"GardenNotes"_s);
    QCOMPARE(GetSetting(u"Quillory"_s, section, u"Page"_s, u"FrontPage"_s), u"GardenNotes"_s);
}

void SettingsStoreWinTest::absentValueGivesDefault()
{
    // A value of the same name in another section must not be found, neither from "Wiki" nor from
    // the empty section.
    SaveSetting(u"Quillory"_s, u"Other"_s, u"Page"_s, u"Elsewhere"_s);

    QCOMPARE(GetSetting(u"Quillory"_s, u"Wiki"_s, u"Page"_s, u"FrontPage"_s), u"FrontPage"_s);
    QCOMPARE(GetSetting(u"Quillory"_s, QString(), u"Page"_s, u"FrontPage"_s), u"FrontPage"_s);
}

void SettingsStoreWinTest::testStoreIsRemovedWhole()
{
    SaveSetting(u"Quillory"_s, u"Wiki"_s, u"Page"_s, u"GardenNotes"_s);
    // Shows that the key was there, so that its absence below is the work of the removal.
    QVERIFY(KeyExists(u"Software\\"_s + m_store));

    RemoveSettingsStoreForTesting(m_store);

    QVERIFY(!KeyExists(u"Software\\"_s + m_store));
}

QTEST_GUILESS_MAIN(SettingsStoreWinTest)
#include "settings_store_win_test.moc"
