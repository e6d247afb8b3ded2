/*
 * Connects callers to the content index through two parts made in start: an indexer that keeps the
 * database current, and a searcher whose single pool thread answers queries. The held and hearing
 * switches are members here and are passed on to the indexer, so they can be set before it exists.
 * State flows back through the indexer's stateChanged, which refreshes the copy that the property
 * getters read. Until start has succeeded, searches answer empty and nudges do nothing.
 */
#include "app/services/content_search/ask_service.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/content_search/ask_indexer.h"
#include "app/services/content_search/content_index.h"

#include <QDir>
#include <QThreadPool>

namespace parvolan {

namespace {
const QString serviceLogTag = QStringLiteral("Ask");
const QString heldKey = QStringLiteral("ask.held");
} // namespace

// The searcher's connection, opened on the first query; a failed open is tried again by the
// next one. Only the searcher's thread uses it.
struct SearchConnection {
    QString database;
    std::unique_ptr<ContentIndex> index;

    // Exceptions end here as a log line and empty results. A search that throws leaves the open
    // connection in place for the next query; only a failed open leaves `index` null.
    ContentResults run(const QString& query, int limit, const QStringList& within) {
        try {
            if (!index)
                index = std::make_unique<ContentIndex>(database);
            return index->search(query, limit, within);
        } catch (const std::exception& error) {
            LoggingService::warning(QStringLiteral("Search failed"), serviceLogTag, LogError(error));
        } catch (...) {
            LoggingService::warning(QStringLiteral("Search failed"), serviceLogTag, LogError(std::current_exception()));
        }
        return {};
    }
};

// The searcher's thread: a pool of one thread that never expires, so every query runs on the
// same thread, one at a time in arrival order.
struct AskService::Searcher {
    QThreadPool pool;
    std::shared_ptr<SearchConnection> connection;

    explicit Searcher(QString database)
        : connection(std::make_shared<SearchConnection>(SearchConnection{std::move(database), nullptr})) {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        pool.setObjectName(QStringLiteral("ask-search"));
    }
    // Blocks until the queued queries are done, so none of them runs on a pool that is gone.
    ~Searcher() { pool.waitForDone(); }
};

AskService::AskService(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts)) {
    m_nudge.setSingleShot(true);
    m_nudge.setInterval(m_parts.nudgeDelay);
    connect(&m_nudge, &QTimer::timeout, this, [this] {
        if (m_indexer)
            m_indexer->nudge();
    });
}

AskService::~AskService() {
    // Reset here and not left to member destruction: m_state is declared after m_indexer and would
    // go first, while the stateChanged handler still writes to it.
    m_indexer.reset();
    m_searcher.reset();
}

QString AskService::defaultDatabase() {
    return ConfigService::applicationSupportPath() + QStringLiteral("/ask/index.db");
}

bool AskService::started() const {
    return m_indexer && m_searcher;
}

void AskService::start(QStringList roots, QString database) {
    try {
        if (roots.isEmpty())
            roots = {QDir::homePath()};
        if (database.isEmpty()) {
            database = defaultDatabase();
            // Only the default location gets its folder made here; a path passed in is used as it
            // is.
            if (!QDir().mkpath(QFileInfo(database).absolutePath()))
                throw std::runtime_error("the index folder cannot be made");
        }
        if (m_parts.settings) {
            m_held = m_parts.settings->getBool(heldKey).value_or(false);
            emit heldChanged();
        }
        if (!m_indexer) {
            auto reader = m_parts.reader ? m_parts.reader() : nullptr;
            auto load = m_parts.load ? m_parts.load() : std::make_unique<SystemDeviceLoad>();
            m_indexer = std::make_unique<AskIndexer>(database, roots, std::move(reader), std::move(load), m_parts.timings);
            connect(m_indexer.get(), &AskIndexer::stateChanged, this, [this] {
                m_state = m_indexer->state();
                emit stateChanged();
            });
            // Both switches are set before the worker starts, so a hold saved in the settings
            // applies from the beginning.
            m_indexer->hold(m_held);
            m_indexer->hearing(m_hearing);
            m_indexer->start();
        }
        if (!m_searcher)
            m_searcher = std::make_shared<Searcher>(database);
    } catch (const std::exception& error) {
        LoggingService::error(QStringLiteral("Ask index did not start"), serviceLogTag, LogError(error));
    }
}

Task<ContentResults> AskService::search(QString query, int limit, QStringList within) {
    const QString trimmed = query.trimmed();
    if (!m_searcher || trimmed.isEmpty())
        co_return ContentResults{};
    // The connection is shared with the query; the pool outlives every query it runs, as its
    // owner waits for them when it goes.
    std::shared_ptr<SearchConnection> connection = m_searcher->connection;
    // Captures by value, as the job runs on the searcher's thread and must not refer to this
    // coroutine's locals.
    auto job = [connection, trimmed, limit, within] { return connection->run(trimmed, limit, within); };
    QThreadPool* pool = &m_searcher->pool;
    co_return co_await inWorker(std::move(job), pool);
}

void AskService::nudge() {
    if (!m_indexer)
        return;
    // Starting a running timer restarts its delay: with 8 seconds, nudges at 0, 3 and 6 seconds
    // reach the indexer once, at 14.
    m_nudge.start();
}

void AskService::forget(const QString& path) {
    if (m_indexer)
        m_indexer->forget(path);
}

void AskService::fileChanged(const std::optional<QString>& gone) {
    if (gone)
        forget(*gone);
    nudge();
}

void AskService::setHearing(bool on) {
    // Kept even without an indexer; start passes it on.
    m_hearing = on;
    if (m_indexer)
        m_indexer->hearing(on);
}

Task<void> AskService::setHeld(bool held) {
    // The signal goes out only on a real change, but the indexer and the stored setting get the
    // value on each call.
    if (m_held != held) {
        m_held = held;
        emit heldChanged();
    }
    if (m_indexer)
        m_indexer->hold(held);
    if (m_parts.settings)
        co_await m_parts.settings->setBool(heldKey, held);
}

} // namespace parvolan
