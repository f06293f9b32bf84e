// Tests of which file names are sync tools' conflicting copies of a page, and
// of which page.

#include "store/conflict_copy_name.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ConflictCopyNameTest : public QObject {
    Q_OBJECT

private slots:
    void copiesAndTheirPages_data();
    void copiesAndTheirPages();
};

void ConflictCopyNameTest::copiesAndTheirPages_data()
{
    QTest::addColumn<QString>("name");
    // Null for a name that is no copy's.
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("certain");

    QTest::newRow("Syncthing") << u"FrontPage.sync-conflict-20270102-042531-Y7JTFW6"_s
                               << u"FrontPage"_s << true;
    QTest::newRow("Syncthing, an extension")
        << u"notes.sync-conflict-20270102-042531-Y7JTFW6.txt"_s << u"notes.txt"_s << true;
    QTest::newRow("Syncthing, a hidden page")
        << u".sync-conflict-20270102-042531-Y7JTFW6.hidden"_s << u".hidden"_s << true;
    QTest::newRow("Syncthing, a copy of a copy")
        << u"FrontPage.sync-conflict-20270102-042531-Y7JTFW6.sync-conflict-20270102-042600-ABCDEF1"_s
        << u"FrontPage"_s << true;
    QTest::newRow("Dropbox") << u"FrontPage (Laptop's conflicted copy 2027-01-02)"_s
                             << u"FrontPage"_s << true;
    QTest::newRow("Dropbox, an extension")
        << u"notes (Laptop's conflicted copy 2027-01-02).txt"_s << u"notes.txt"_s << true;
    QTest::newRow("Dropbox, numbered inside")
        << u"FrontPage (Laptop's conflicted copy 2027-01-02 (1))"_s << u"FrontPage"_s << true;
    QTest::newRow("Dropbox, numbered after")
        << u"FrontPage (Laptop's conflicted copy 2027-01-02) (2)"_s << u"FrontPage"_s << true;
    QTest::newRow("Nextcloud") << u"FrontPage (conflicted copy 2027-01-02 042531)"_s
                               << u"FrontPage"_s << true;
    QTest::newRow("Nextcloud, a user's")
        << u"a.b (conflicted copy alice 2027-01-02 042531).c"_s << u"a.b.c"_s << true;
    QTest::newRow("ownCloud, older")
        << u"FrontPage_conflict-20270102-042531"_s << u"FrontPage"_s << true;
    QTest::newRow("OneDrive") << u"FrontPage-DESKTOP-7Q2"_s << u"FrontPage"_s << false;
    QTest::newRow("OneDrive, numbered, an extension")
        << u"notes-desktop-7q2-2.txt"_s << u"notes.txt"_s << false;

    QTest::newRow("a page") << u"FrontPage"_s << QString() << false;
    QTest::newRow("a page that names a conflict") << u"ConflictedCopyNotes"_s << QString() << false;
    QTest::newRow("Syncthing's mark, a short date")
        << u"FrontPage.sync-conflict-2027-042531-Y7JTFW6"_s << QString() << false;
    QTest::newRow("Syncthing's mark, a device in small letters")
        << u"FrontPage.sync-conflict-20270102-042531-y7jtfw6"_s << QString() << false;
    QTest::newRow("Syncthing's mark inside a name")
        << u"FrontPage.sync-conflict-20270102-042531-Y7JTFW6x"_s << QString() << false;
    QTest::newRow("Dropbox's words, the bracket not closed")
        << u"FrontPage (Laptop's conflicted copy 2027-01-02"_s << QString() << false;
    QTest::newRow("Dropbox's words, words in brackets inside")
        << u"FrontPage (Laptop's conflicted copy (old))"_s << QString() << false;
    QTest::newRow("another computer's name") << u"FrontPage-LAPTOP"_s << QString() << false;
    QTest::newRow("a name with a dash") << u"Garden-Notes"_s << QString() << false;
}

void ConflictCopyNameTest::copiesAndTheirPages()
{
    QFETCH(QString, name);
    QFETCH(QString, page);
    QFETCH(bool, certain);

    const std::optional<ConflictCopyName> copy = ConflictCopyOf(name, u"Desktop-7Q2");
    QCOMPARE(copy.has_value(), !page.isNull());
    if (copy) {
        QCOMPARE(copy->page, page);
        QCOMPARE(copy->certain, certain);
    }
}

QTEST_GUILESS_MAIN(ConflictCopyNameTest)
#include "conflict_copy_name_test.moc"
