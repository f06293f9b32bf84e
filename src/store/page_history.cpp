#include "store/page_history.h"

#include "platform/file_system.h"
#include "platform/program_folder.h"
#include "store/delta.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <utility>

#include <sqlite3.h>

namespace {

// The version of the tables below, in the database's user_version.
constexpr int Format = 1;

// How many differences a content can stand behind its nearest whole one: a
// longer chain costs more to make whole again when it is shown.
constexpr qint64 LongestChain = 63;

// How long every version is kept before the history is thinned to one a day.
constexpr qint64 KeptWhole = 30LL * 24 * 60 * 60 * 1000;

// Below this, compression costs more than it saves.
constexpr qsizetype SmallestPacked = 64;

// The speed of compression: the fastest of zlib's, as the writer thread does
// it before a save.
constexpr int PackLevel = 1;

const char* const Tables[] = {
    // The bytes of versions, each once: whole, or as a delta against another
    // content (base), and compressed (packed) where that is smaller. depth
    // counts the deltas between a content and its nearest whole one.
    "CREATE TABLE content ("
    " id INTEGER PRIMARY KEY,"
    " hash BLOB NOT NULL UNIQUE,"
    " size INTEGER NOT NULL,"
    " base INTEGER REFERENCES content(id),"
    " depth INTEGER NOT NULL,"
    " packed INTEGER NOT NULL,"
    " data BLOB NOT NULL)",
    "CREATE INDEX content_base ON content(base)",
    // The versions: the page's name as the bytes of its file name, the time
    // in milliseconds since 1970, why it was kept, and its bytes.
    "CREATE TABLE versions ("
    " id INTEGER PRIMARY KEY,"
    " page BLOB NOT NULL,"
    " time INTEGER NOT NULL,"
    " reason INTEGER NOT NULL,"
    " content INTEGER NOT NULL REFERENCES content(id))",
    "CREATE INDEX versions_page ON versions(page, time)",
    "CREATE INDEX versions_content ON versions(content)",
};

QByteArray HashOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A content's data as the store will hold it.
struct Encoded {
    std::optional<qint64> base;
    qint64 depth = 0;
    bool packed = false;
    QByteArray data;
};

// Data as it is, or compressed where that is smaller.
void Pack(Encoded& encoded)
{
    if (encoded.data.size() < SmallestPacked)
        return;
    QByteArray packed = qCompress(encoded.data, PackLevel);
    if (packed.size() < encoded.data.size()) {
        encoded.data = std::move(packed);
        encoded.packed = true;
    }
}

// Bytes, whole, or as a delta against Base (at depth BaseDepth) where that
// is smaller.
Encoded Encode(const QByteArray& bytes, std::optional<qint64> base, const QByteArray& baseBytes,
    qint64 baseDepth)
{
    Encoded whole { std::nullopt, 0, false, bytes };
    if (!base || baseDepth >= LongestChain) {
        Pack(whole);
        return whole;
    }
    Encoded delta { base, baseDepth + 1, false, MakeDelta(baseBytes, bytes) };
    // A delta of a small part of the text beats any compression of all of
    // it: the whole one is not compressed for nothing.
    if (delta.data.size() < bytes.size() / 8) {
        Pack(delta);
        return delta;
    }
    Pack(whole);
    Pack(delta);
    return delta.data.size() < whole.data.size() ? delta : whole;
}

// The data as it was before Pack, or nothing when it is damaged; Most is as
// much as it can have been, which a damaged size must not make room for.
std::optional<QByteArray> Unpack(bool packed, const QByteArray& data, qint64 most)
{
    if (!packed)
        return data;
    // qCompress puts the size first, big-endian.
    if (data.size() < 4)
        return std::nullopt;
    const auto* size = reinterpret_cast<const unsigned char*>(data.constData());
    const qint64 unpacked = (qint64(size[0]) << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
    if (unpacked > most)
        return std::nullopt;
    QByteArray bytes = qUncompress(data);
    if (bytes.size() != unpacked)
        return std::nullopt;
    return bytes;
}

} // namespace

// One prepared statement, finalized when it goes.
class PageHistory::Statement {
public:
    Statement(PageHistory& history, const char* sql)
        : m_history(history)
    {
        const int result = sqlite3_prepare_v2(m_history.m_db, sql, -1, &m_statement, nullptr);
        if (result != SQLITE_OK)
            m_history.Fail(result);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, qint64 value)
    {
        Check(sqlite3_bind_int64(m_statement, index, value));
        return *this;
    }

    // The bytes must stay until the statement has run.
    Statement& Bind(int index, QByteArrayView bytes)
    {
        // An empty blob is still no NULL.
        static const char none = 0;
        Check(sqlite3_bind_blob64(m_statement, index, bytes.isEmpty() ? &none : bytes.data(),
            sqlite3_uint64(bytes.size()), SQLITE_STATIC));
        return *this;
    }

    Statement& Bind(int index, std::optional<qint64> value)
    {
        if (value)
            return Bind(index, *value);
        Check(sqlite3_bind_null(m_statement, index));
        return *this;
    }

    // Runs the statement to its next row; false once it is done.
    bool Step()
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        m_history.Fail(result);
    }

    // Runs the statement again with new parameters.
    void Reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    qint64 Integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    QByteArray Blob(int column) const
    {
        const void* data = sqlite3_column_blob(m_statement, column);
        return QByteArray(
            static_cast<const char*>(data), qsizetype(sqlite3_column_bytes(m_statement, column)));
    }

private:
    void Check(int result)
    {
        if (result != SQLITE_OK)
            m_history.Fail(result);
    }

    PageHistory& m_history;
    sqlite3_stmt* m_statement = nullptr;
};

// A write transaction, rolled back unless committed: a store that fails
// half-way keeps what it had.
class PageHistory::Transaction {
public:
    explicit Transaction(PageHistory& history)
        : m_history(history)
    {
        m_history.Execute("BEGIN IMMEDIATE");
    }
    ~Transaction()
    {
        if (!m_done)
            sqlite3_exec(m_history.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit()
    {
        m_history.Execute("COMMIT");
        m_done = true;
    }

private:
    PageHistory& m_history;
    bool m_done = false;
};

PageHistory::PageHistory(const QString& Path, int BusyMilliseconds, bool MakeIfMissing)
    : m_path(Path)
{
    const std::optional<QByteArray> path = FileNameBytes(Path);
    if (!path)
        throw HistoryError(QStringLiteral("the path of the history cannot be opened"), Path);
    const int result = sqlite3_open_v2(path->constData(), &m_db,
        SQLITE_OPEN_READWRITE | (MakeIfMissing ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
        nullptr);
    try {
        if (result != SQLITE_OK) {
            ExplainCannotMake();
            Fail(result);
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, BusyMilliseconds);
        // A file of another program's is left as it is.
        MakeTables();
        // Readers never wait for a writer then, and a kill at any moment
        // leaves the store whole; a sync at every commit is not needed for
        // that, only against a power cut.
        Statement(*this, "PRAGMA journal_mode=WAL").Step();
        Execute("PRAGMA synchronous=NORMAL");
        // Versions are written once and read seldom: a small cache of the
        // file's pages does, where SQLite's own would take megabytes.
        Execute("PRAGMA cache_size=-256");
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

PageHistory::~PageHistory()
{
    sqlite3_close(m_db);
}

void PageHistory::WaitWhenBusy(int Milliseconds)
{
    sqlite3_busy_timeout(m_db, Milliseconds);
}

bool PageHistory::Gone() const
{
    int moved = 0;
    // A system that cannot tell leaves it 0.
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    if (moved != 0)
        return true;
    // A store's file begins with SQLite's header, which this connection never
    // reads again, as the log beside it holds the pages written lately. A
    // store whose pages are all in the log yet has no header so far.
    static constexpr QByteArrayView Header("SQLite format 3\0", 16);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(Header.size());
    return start.size() == Header.size() && start != Header;
}

QString PageHistory::Beside(const QString& Folder)
{
    return Folder + PathSeparator() + QStringLiteral("history.db");
}

// SQLite tells the error of the last thing it tried, which for a store that
// cannot be made in its folder is the open of a file that is not there.
void PageHistory::ExplainCannotMake() const
{
    const QFileInfo info(m_path);
    if (info.exists() || !info.dir().exists())
        return;
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.remove();
        return;
    }
    throw HistoryError(file.errorString(), m_path);
}

void PageHistory::Execute(const char* sql)
{
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        Fail(result);
}

void PageHistory::Fail(int code) const
{
    const int primary = code & 0xFF;
    QString description
        = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
    // Where the system said why, its words say more than SQLite's.
    const int system = m_db ? sqlite3_system_errno(m_db) : 0;
    if (system != 0
        && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL
            || primary == SQLITE_READONLY))
        description = PlatformError::FromSystemCode(system, QString()).Description();
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw HistoryDamaged(description, m_path);
    throw HistoryError(description, m_path);
}

void PageHistory::MakeTables()
{
    const auto version = [this] {
        Statement statement(*this, "PRAGMA user_version");
        statement.Step();
        return statement.Integer(0);
    };
    if (version() == Format)
        return;
    Transaction transaction(*this);
    // Another window may have made them meanwhile.
    const qint64 found = version();
    if (found == Format)
        return;
    if (found > Format)
        throw HistoryError(
            QStringLiteral("the history was made by a newer version of Quillory"), m_path);
    Statement tables(*this, "SELECT count(*) FROM sqlite_master");
    tables.Step();
    if (tables.Integer(0) != 0)
        throw HistoryDamaged(QStringLiteral("the file is no history of pages"), m_path);
    for (const char* sql : Tables)
        Execute(sql);
    Execute("PRAGMA user_version = 1");
    transaction.Commit();
}

std::optional<qint64> PageHistory::NewestContent(QByteArrayView Page)
{
    Statement newest(
        *this, "SELECT content FROM versions WHERE page = ?1 ORDER BY time DESC, id DESC LIMIT 1");
    newest.Bind(1, Page);
    if (!newest.Step())
        return std::nullopt;
    return newest.Integer(0);
}

void PageHistory::Keep(const NewVersion& Version)
{
    const QByteArray hash = HashOf(Version.bytes);
    // The work of making the delta is done before the store is locked, so
    // that other windows wait only for the write itself.
    std::optional<qint64> content = ContentHashed(hash);
    std::optional<qint64> newest = NewestContent(Version.page);
    if (content && content == newest)
        return;
    Encoded encoded;
    if (!content) {
        qint64 depth = 0;
        QByteArray baseBytes;
        if (newest) {
            Statement base(*this, "SELECT depth FROM content WHERE id = ?1");
            base.Bind(1, *newest);
            if (base.Step()) {
                depth = base.Integer(0);
                // A version before that cannot be made whole is no base; the
                // new one is whole, and comes back whatever became of it.
                try {
                    baseBytes = Bytes(*newest);
                } catch (const HistoryDamaged&) {
                    newest.reset();
                }
            } else {
                newest.reset();
            }
        }
        encoded = Encode(Version.bytes, newest, baseBytes, depth);
    }

    Transaction transaction(*this);
    // Another window may have written meanwhile.
    if (const std::optional<qint64> now = ContentHashed(hash))
        content = now;
    if (content && content == NewestContent(Version.page))
        return;
    if (!content) {
        if (encoded.base) {
            Statement base(*this, "SELECT 1 FROM content WHERE id = ?1");
            base.Bind(1, *encoded.base);
            if (!base.Step())
                encoded = Encode(Version.bytes, std::nullopt, QByteArray(), 0);
        }
        Statement insert(*this,
            "INSERT INTO content (hash, size, base, depth, packed, data)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        insert.Bind(1, hash)
            .Bind(2, qint64(Version.bytes.size()))
            .Bind(3, encoded.base)
            .Bind(4, encoded.depth)
            .Bind(5, qint64(encoded.packed))
            .Bind(6, encoded.data);
        insert.Step();
        content = sqlite3_last_insert_rowid(m_db);
    }
    Statement insert(
        *this, "INSERT INTO versions (page, time, reason, content) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, Version.page)
        .Bind(2, Version.time)
        .Bind(3, qint64(Version.reason))
        .Bind(4, *content);
    insert.Step();
    transaction.Commit();
}

std::vector<PageVersion> PageHistory::Versions(QByteArrayView Page)
{
    Statement select(*this,
        "SELECT versions.id, time, reason, size, content FROM versions"
        " JOIN content ON content.id = versions.content"
        " WHERE page = ?1 ORDER BY time DESC, versions.id DESC");
    select.Bind(1, Page);
    std::vector<PageVersion> versions;
    while (select.Step()) {
        versions.push_back({ select.Integer(0), select.Integer(1), VersionReason(select.Integer(2)),
            select.Integer(3), select.Integer(4) });
    }
    return versions;
}

void PageHistory::MoveVersions(QByteArrayView From, QByteArrayView To)
{
    Transaction transaction(*this);
    Statement move(*this, "UPDATE versions SET page = ?2 WHERE page = ?1");
    move.Bind(1, From).Bind(2, To);
    move.Step();
    transaction.Commit();
}

QByteArray PageHistory::Bytes(qint64 Content)
{
    // From the content back to its nearest whole one. Nothing is kept for
    // the next time: a page of megabytes would stay in memory for a version
    // that comes minutes later, and is made again in milliseconds.
    struct Link {
        bool packed;
        QByteArray data;
        qint64 size;
    };
    std::vector<Link> chain;
    Statement select(*this, "SELECT base, packed, data, size FROM content WHERE id = ?1");
    for (qint64 id = Content;;) {
        select.Reset();
        select.Bind(1, id);
        if (!select.Step())
            throw HistoryDamaged(QStringLiteral("a version of a page is missing"), m_path);
        chain.push_back({ select.Integer(1) != 0, select.Blob(2), select.Integer(3) });
        if (select.IsNull(0))
            break;
        id = select.Integer(0);
        // Damage could make a loop of the chain.
        if (qint64(chain.size()) > 16 * LongestChain)
            throw HistoryDamaged(QStringLiteral("a version of a page is damaged"), m_path);
    }
    const auto damaged = [this] {
        return HistoryDamaged(QStringLiteral("a version of a page is damaged"), m_path);
    };
    const Link whole = std::move(chain.back());
    chain.pop_back();
    const std::optional<QByteArray> unpacked = Unpack(whole.packed, whole.data, whole.size);
    if (!unpacked || unpacked->size() != whole.size)
        throw damaged();
    QByteArray bytes = *unpacked;
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        // No delta is much larger than the text it makes.
        const qint64 longest = 2 * std::max(link->size, qint64(bytes.size())) + 4096;
        const std::optional<QByteArray> delta = Unpack(link->packed, link->data, longest);
        std::optional<QByteArray> next = delta ? ApplyDelta(bytes, *delta) : std::nullopt;
        if (!next || next->size() != link->size)
            throw damaged();
        bytes = std::move(*next);
    }
    return bytes;
}

std::optional<qint64> PageHistory::ContentOf(QByteArrayView Bytes)
{
    return ContentHashed(HashOf(Bytes));
}

std::optional<qint64> PageHistory::ContentHashed(const QByteArray& hash)
{
    Statement find(*this, "SELECT id FROM content WHERE hash = ?1");
    find.Bind(1, hash);
    if (!find.Step())
        return std::nullopt;
    return find.Integer(0);
}

std::vector<QByteArray> PageHistory::Pages()
{
    Statement select(*this, "SELECT DISTINCT page FROM versions");
    std::vector<QByteArray> pages;
    while (select.Step())
        pages.push_back(select.Blob(0));
    return pages;
}

void PageHistory::Thin(QByteArrayView Page, qint64 Now)
{
    Transaction transaction(*this);
    Statement select(*this,
        "SELECT id, time, content FROM versions WHERE page = ?1 AND time < ?2"
        " ORDER BY time DESC, id DESC");
    select.Bind(1, Page).Bind(2, Now - KeptWhole);
    // Newest first: the first of each day stays. The page's newest version
    // is the first of its day.
    std::set<QDate> days;
    std::vector<qint64> dropped;
    std::vector<qint64> contents;
    while (select.Step()) {
        const QDate day = QDateTime::fromMSecsSinceEpoch(select.Integer(1)).date();
        if (days.insert(day).second)
            continue;
        dropped.push_back(select.Integer(0));
        contents.push_back(select.Integer(2));
    }
    if (dropped.empty())
        return;
    Statement remove(*this, "DELETE FROM versions WHERE id = ?1");
    for (const qint64 id : dropped) {
        remove.Reset();
        remove.Bind(1, id);
        remove.Step();
    }
    Forget(contents);
    transaction.Commit();
}

// Deletes those of Contents that no version holds any more. A content that
// stays and was stored as a delta against one that goes is stored again
// against the nearest one before it that stays, or whole.
void PageHistory::Forget(const std::vector<qint64>& Contents)
{
    std::set<qint64> gone;
    {
        Statement used(*this, "SELECT 1 FROM versions WHERE content = ?1 LIMIT 1");
        for (const qint64 content : Contents) {
            used.Reset();
            used.Bind(1, content);
            if (!used.Step())
                gone.insert(content);
        }
    }
    if (gone.empty())
        return;
    std::vector<qint64> affected;
    {
        Statement children(*this, "SELECT id FROM content WHERE base = ?1");
        for (const qint64 content : gone) {
            children.Reset();
            children.Bind(1, content);
            while (children.Step()) {
                if (!gone.contains(children.Integer(0)))
                    affected.push_back(children.Integer(0));
            }
        }
    }
    Statement baseOf(*this, "SELECT base FROM content WHERE id = ?1");
    const auto base = [&](qint64 content) -> std::optional<qint64> {
        baseOf.Reset();
        baseOf.Bind(1, content);
        if (!baseOf.Step() || baseOf.IsNull(0))
            return std::nullopt;
        return baseOf.Integer(0);
    };
    for (const qint64 content : affected) {
        std::optional<qint64> kept = base(content);
        while (kept && gone.contains(*kept))
            kept = base(*kept);
        const QByteArray bytes = Bytes(content);
        Reencode(content, bytes, kept);
    }
    Statement remove(*this, "DELETE FROM content WHERE id = ?1");
    for (const qint64 content : gone) {
        remove.Reset();
        remove.Bind(1, content);
        remove.Step();
    }
}

void PageHistory::Reencode(qint64 Content, const QByteArray& bytes, std::optional<qint64> base)
{
    qint64 depth = 0;
    QByteArray baseBytes;
    if (base) {
        Statement select(*this, "SELECT depth FROM content WHERE id = ?1");
        select.Bind(1, *base);
        if (!select.Step())
            throw HistoryDamaged(QStringLiteral("a version of a page is missing"), m_path);
        depth = select.Integer(0);
        baseBytes = Bytes(*base);
    }
    const Encoded encoded = Encode(bytes, base, baseBytes, depth);
    Statement update(
        *this, "UPDATE content SET base = ?1, depth = ?2, packed = ?3, data = ?4 WHERE id = ?5");
    update.Bind(1, encoded.base)
        .Bind(2, encoded.depth)
        .Bind(3, qint64(encoded.packed))
        .Bind(4, encoded.data)
        .Bind(5, Content);
    update.Step();
}

QString PageHistory::SetAside(const QString& Path)
{
    const QFileInfo info(Path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString stem
        = info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-") + stamp);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString aside
            = stem + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + suffix;
        const auto taken = [&aside] {
            return QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal"))
                || QFileInfo::exists(aside + QStringLiteral("-shm"));
        };
        if (taken())
            continue;
        QFile file(Path);
        if (!file.rename(aside))
            throw HistoryError(file.errorString(), Path);
        // What SQLite keeps beside the store belongs to it.
        for (const QString& extra : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            if (QFileInfo::exists(Path + extra))
                QFile::rename(Path + extra, aside + extra);
        }
        return aside;
    }
    throw HistoryError(QStringLiteral("no free name to keep the damaged history under"), Path);
}
