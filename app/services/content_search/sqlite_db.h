#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace parvolan {

// Any refusal of SQLite, with its message.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement;

// One connection, used from one thread only. Values are bound by position, never spliced
// into the statement's text.
class SqliteDb {
public:
    explicit SqliteDb(const QString& path);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs a text of one or more statements without values.
    void exec(const QString& sql);
    // The first column of the first row, or an invalid value when there is no row.
    QVariant scalar(const QString& sql, const QVariantList& values = {});
    qint64 lastInsertId() const;
    bool inTransaction() const;

    sqlite3* handle() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb& db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds the values (replacing earlier ones) and rewinds.
    void bind(const QVariantList& values);
    // Advances to the next row; false when done.
    bool step();
    // Runs to the end with these values.
    void run(const QVariantList& values);

    QVariant value(int column) const;
    qint64 integer(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;

private:
    SqliteDb& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace parvolan
