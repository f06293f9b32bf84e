// Tests of the merging of sync tools' conflicting copies into their pages,
// with the copies written into the folder as a sync tool writes them and a
// history that the test fills itself.

#include "store/conflict_copies.h"

#include "platform/code_page.h"
#include "store/page_history.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The history as the test sets it, and what the copies kept in it.
struct FakeHistory : ConflictCopies::History {
    struct Shared {
        std::mutex lock;
        std::map<QString, std::vector<QString>> versions;
        std::vector<std::pair<QString, QString>> copies;
        std::vector<std::pair<QString, QString>> beforeMerges;
    };
    explicit FakeHistory(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }
    std::vector<QString> Versions(const QString& Page) override
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->versions[Page];
    }
    bool KeepCopy(const QString& Page, const QString& Text) override
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->copies.emplace_back(Page, Text);
        return true;
    }
    bool KeepBeforeMerge(const QString& Page, const QString& Text) override
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->beforeMerges.emplace_back(Page, Text);
        return true;
    }
    std::shared_ptr<Shared> m_shared;
};

const QString Syncthing = u"FrontPage.sync-conflict-20270102-042531-Y7JTFW6"_s;

} // namespace

class ConflictCopiesTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void copyOfAPageNotShownIsMerged_data();
    void copyOfAPageNotShownIsMerged();
    void copiesThatStayAreTold();
    void nameThatOnlyLooksLikeACopyIsLeftAlone();
    void storeHistoryGivesBasesAndKeepsTexts();

private:
    QString Path(const QString& name) const { return m_folder->path() + u"/"_s + name; }
    void Write(const QString& name, const QString& text) const;
    std::optional<QString> Read(const QString& name) const;
    QStringList Files() const;
    std::unique_ptr<ConflictCopies> Start(std::function<void()> arrived = [] {});
    // Waits until the copies' thread has looked at the folder as it is now.
    void Settle(ConflictCopies& copies);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<FakeHistory::Shared> m_history;
};

void ConflictCopiesTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_history = std::make_shared<FakeHistory::Shared>();
}

void ConflictCopiesTest::Write(const QString& name, const QString& text) const
{
    // As the sync tools write: whole, under another name, then renamed.
    const QString partial = Path(u".partial"_s);
    QFile file(partial);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(EncodeCodePage(text, name));
    file.close();
    QFile::remove(Path(name));
    QVERIFY(QFile::rename(partial, Path(name)));
}

std::optional<QString> ConflictCopiesTest::Read(const QString& name) const
{
    QFile file(Path(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return DecodeCodePage(file.readAll());
}

QStringList ConflictCopiesTest::Files() const
{
    return QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

std::unique_ptr<ConflictCopies> ConflictCopiesTest::Start(std::function<void()> arrived)
{
    return std::make_unique<ConflictCopies>(m_folder->path() + u"/"_s,
        std::make_unique<FakeHistory>(m_history), u"Desktop-7Q2"_s, std::move(arrived));
}

void ConflictCopiesTest::Settle(ConflictCopies& copies)
{
    // Two looks in turn: the second starts only after the first is over.
    for (int i = 0; i < 2; ++i) {
        copies.Look();
        QTest::qWait(400);
    }
}

void ConflictCopiesTest::copyOfAPageNotShownIsMerged_data()
{
    QTest::addColumn<QStringList>("history");
    // Null for a page that has no file.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("copy");
    // Null for none: the page then has no file.
    QTest::addColumn<QString>("merged");
    QTest::addColumn<bool>("copyStays");

    const QString base = u"Top: \nMiddle\nBottom: "_s;
    QTest::newRow("merged") << QStringList { base } << u"Top: a1 a2 \nMiddle\nBottom: "_s
                            << u"Top: a1 \nMiddle\nBottom: b1 "_s
                            << u"Top: a1 a2 \nMiddle\nBottom: b1 "_s << false;
    QTest::newRow("nothing new in the copy")
        << QStringList { base } << u"Top: a1 a2 \nMiddle\nBottom: "_s
        << u"Top: a1 \nMiddle\nBottom: "_s << u"Top: a1 a2 \nMiddle\nBottom: "_s << false;
    QTest::newRow("the same text changed on both")
        << QStringList { u"Top: old\nMiddle\nBottom: "_s } << u"Top: mine\nMiddle\nBottom: "_s
        << u"Top: theirs\nMiddle\nBottom: "_s << u"Top: mine\nMiddle\nBottom: "_s << true;
    QTest::newRow("no common version")
        << QStringList() << u"mine"_s << u"theirs"_s << u"mine"_s << true;
    QTest::newRow("page deleted, the copy changed it")
        << QStringList { base } << QString() << u"Top: a1 \nMiddle\nBottom: "_s
        << u"Top: a1 \nMiddle\nBottom: "_s << false;
    QTest::newRow("page deleted, the copy as it was")
        << QStringList { base } << QString() << base << QString() << false;
}

void ConflictCopiesTest::copyOfAPageNotShownIsMerged()
{
    QFETCH(QStringList, history);
    QFETCH(QString, page);
    QFETCH(QString, copy);
    QFETCH(QString, merged);
    QFETCH(bool, copyStays);
    m_history->versions[u"FrontPage"_s] = std::vector<QString>(history.begin(), history.end());
    if (!page.isNull())
        Write(u"FrontPage"_s, page);
    Write(u"Other"_s, u"another page"_s);
    const auto copies = Start();
    Settle(*copies);

    Write(Syncthing, copy);
    // Until the copies are looked at, the page waits for the merge; whatever
    // becomes of the copy then, it waits no more.
    QVERIFY(copies->IsMergeDue(u"FrontPage"_s));
    QVERIFY(!copies->IsMergeDue(u"Other"_s));
    Settle(*copies);
    QVERIFY(!copies->IsMergeDue(u"FrontPage"_s));

    QCOMPARE(Read(u"FrontPage"_s), merged.isNull() ? std::nullopt : std::optional(merged));
    // A merged copy goes a moment later, once a sync tool has had the time
    // to copy it to the other devices.
    QCOMPARE(Read(Syncthing), std::optional(copy));
    if (!copyStays)
        QTRY_COMPARE_WITH_TIMEOUT(Read(Syncthing), std::nullopt, 10000);
    Settle(*copies);
    QCOMPARE(Read(Syncthing), copyStays ? std::optional(copy) : std::nullopt);
    QCOMPARE(Read(u"Other"_s), std::optional(u"another page"_s));
    // Whatever became of it, the copy's text is in the history, and so is the
    // page's own before a merge changed it.
    const std::lock_guard<std::mutex> guard(m_history->lock);
    QCOMPARE(
        m_history->copies, (std::vector<std::pair<QString, QString>> { { u"FrontPage"_s, copy } }));
    if (!page.isNull() && merged != page) {
        QCOMPARE(m_history->beforeMerges,
            (std::vector<std::pair<QString, QString>> { { u"FrontPage"_s, page } }));
    } else {
        QVERIFY(m_history->beforeMerges.empty());
    }
}

void ConflictCopiesTest::copiesThatStayAreTold()
{
    m_history->versions[u"FrontPage"_s] = { u"base"_s };
    Write(u"FrontPage"_s, u"mine"_s);
    const QString dropbox = u"FrontPage (Laptop's conflicted copy 2027-01-02)"_s;
    Write(Syncthing, u"theirs"_s);
    Write(dropbox, u"others'"_s);
    int changed = 0;
    const auto copies = Start([&changed] { ++changed; });

    QTRY_COMPARE(changed, 1);
    QCOMPARE(copies->StayingCopiesOf(u"FrontPage"_s), (QStringList { dropbox, Syncthing }));
    QCOMPARE(copies->StayingCopiesOf(u"Other"_s), QStringList());
    // A copy that stays is not merged again while it is as it was: its text
    // went into the history once.
    Settle(*copies);
    QCOMPARE(changed, 1);
    QCOMPARE(m_history->copies.size(), size_t(2));

    // Removed by hand, or changed so that it merges, it is told to be gone.
    QVERIFY(QFile::remove(Path(dropbox)));
    Write(Syncthing, u"base, and more"_s);
    copies->Look();
    QTRY_COMPARE(changed, 2);
    QCOMPARE(copies->StayingCopiesOf(u"FrontPage"_s), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Files(), QStringList { u"FrontPage"_s }, 10000);
}

void ConflictCopiesTest::nameThatOnlyLooksLikeACopyIsLeftAlone()
{
    // OneDrive's names stand for copies only beside their page.
    Write(u"Notes-DESKTOP-7Q2"_s, u"a page of its own"_s);
    m_history->versions[u"Notes"_s] = { u"x"_s };
    const auto copies = Start();
    Settle(*copies);
    QCOMPARE(Read(u"Notes-DESKTOP-7Q2"_s), std::optional(u"a page of its own"_s));
    QVERIFY(m_history->copies.empty());
}

// With the pages' own store: the base comes from its versions, and the copy's
// text and the page's own before the merge go into it.
void ConflictCopiesTest::storeHistoryGivesBasesAndKeepsTexts()
{
    const QString store = m_folder->path() + u"/history.db"_s;
    {
        PageHistory history(store);
        history.Keep({ "FrontPage", "Top: \nMiddle\nBottom: ", VersionReason::FirstChange, 1 });
    }
    Write(u"FrontPage"_s, u"Top: a1 \nMiddle\nBottom: "_s);
    Write(Syncthing, u"Top: \nMiddle\nBottom: b1 "_s);
    const auto copies = std::make_unique<ConflictCopies>(
        m_folder->path() + u"/"_s, ConflictCopies::StoreHistory(store), QString(), [] {});
    Settle(*copies);

    QCOMPARE(Read(u"FrontPage"_s), std::optional(u"Top: a1 \nMiddle\nBottom: b1 "_s));
    QTRY_COMPARE_WITH_TIMEOUT(Read(Syncthing), std::nullopt, 10000);
    PageHistory history(store);
    std::vector<std::pair<VersionReason, QByteArray>> kept;
    for (const PageVersion& version : history.Versions("FrontPage"))
        kept.emplace_back(version.reason, history.Bytes(version.content));
    QCOMPARE(kept,
        (std::vector<std::pair<VersionReason, QByteArray>> {
            { VersionReason::BeforeMerge, "Top: a1 \nMiddle\nBottom: " },
            { VersionReason::ConflictCopy, "Top: \nMiddle\nBottom: b1 " },
            { VersionReason::FirstChange, "Top: \nMiddle\nBottom: " } }));
}

QTEST_GUILESS_MAIN(ConflictCopiesTest)
#include "conflict_copies_test.moc"
