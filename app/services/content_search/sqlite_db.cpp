/*
 * Turns SQLite's result codes into SqliteError, so callers handle exceptions instead of codes. A
 * statement is prepared when constructed, bind rewinds it and sets the values, step moves to the
 * next row, and the column readers look at the row step stopped on. A statement keeps a reference
 * to its connection to fetch error messages, so it must not outlive the SqliteDb it was made from.
 */
#include "app/services/content_search/sqlite_db.h"

#include <sqlite3.h>

namespace parvolan {
namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

SqliteDb::SqliteDb(const QString& path) {
    const QByteArray name = path.toUtf8();
    // NOMUTEX drops SQLite's own lock on the connection, which is why it must stay with one
    // thread.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message lives in that
        // handle, so it is copied before the close, and the close happens here because a throwing
        // constructor never reaches the destructor.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError("open: " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteDb::~SqliteDb() {
    sqlite3_close_v2(m_db);
}

void SqliteDb::exec(const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before its buffer is freed; freeing null does nothing.
        const std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw SqliteError(message);
    }
}

QVariant SqliteDb::scalar(const QString& sql, const QVariantList& values) {
    SqliteStatement statement(*this, sql);
    statement.bind(values);
    return statement.step() ? statement.value(0) : QVariant();
}

qint64 SqliteDb::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

bool SqliteDb::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

SqliteStatement::SqliteStatement(SqliteDb& db, const QString& sql)
    : m_db(db) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db.handle(), text.constData(), static_cast<int>(text.size()), &m_statement, nullptr) != SQLITE_OK)
        fail(db.handle(), "prepare");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

void SqliteStatement::bind(const QVariantList& values) {
    sqlite3_reset(m_statement);
    // A reset alone keeps the old bindings. Clearing them means a shorter list leaves the
    // remaining parameters NULL instead of holding values of the previous run.
    sqlite3_clear_bindings(m_statement);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        // SQLite counts parameters from 1, so the value at index 0 goes to parameter 1.
        const int at = i + 1;
        int rc = SQLITE_OK;
        if (!value.isValid() || value.isNull()) {
            rc = sqlite3_bind_null(m_statement, at);
        } else {
            switch (value.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(m_statement, at, value.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(m_statement, at, value.toDouble());
                break;
            default: {
                const QByteArray text = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as `text` is gone before
                // the statement is stepped.
                rc = sqlite3_bind_text(m_statement, at, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            }
        }
        if (rc != SQLITE_OK)
            fail(m_db.handle(), "bind");
    }
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db.handle(), "step");
}

void SqliteStatement::run(const QVariantList& values) {
    bind(values);
    while (step()) {
    }
}

QVariant SqliteStatement::value(int column) const {
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_NULL:
        return QVariant();
    // Blobs land here too and are read as text.
    default:
        return QVariant(text(column));
    }
}

qint64 SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

QString SqliteStatement::text(int column) const {
    // Text is fetched before its length, so that the length counts the UTF-8 bytes. A NULL column
    // gives a null pointer and length 0, hence a null string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

} // namespace parvolan
