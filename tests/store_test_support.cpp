#include "store_test_support.h"

#include <QRandomGenerator>

#include <iterator>

#include <sqlite3.h>

QByteArray Prose(qsizetype Size, quint32 Seed)
{
    static const char* const words[] = { "the", "garden", "notes", "FrontPage", "of", "and",
        "seeds", "water", "Monday", "to", "remember", "tomatoes", "a", "in", "light" };
    QRandomGenerator random(Seed);
    QByteArray text;
    while (text.size() < Size) {
        text += words[random.bounded(int(std::size(words)))];
        text += random.bounded(12) == 0 ? '\n' : ' ';
        if (random.bounded(20) == 0)
            text += QByteArray::number(random.generate());
    }
    text.truncate(Size);
    return text;
}

QString IntegrityOf(const QString& Path)
{
    sqlite3* db = nullptr;
    QString result = QStringLiteral("cannot open");
    if (sqlite3_open_v2(Path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        else
            result = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}
