/*
 * Runs the search behind the block of content matches and shapes its answer into rows. A changed
 * query or device starts a short timer; when it fires, `askNow` picks where to search and starts
 * the detached coroutine `ask`, which stores the hits only if its generation is still the newest.
 * Changes in the local index lead to the same `askNow` through a second, slower timer. The getters
 * compute their rows from the stored hits at each read, so a new exclude list needs no new search.
 */
#include "app/presentation/content_search/velk_found_inside.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/content_search/content_search_context.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/content_search/ask_service.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace parvolan {
namespace {

// Parameters are taken by value so they live in the coroutine's own frame across the wait. The
// QPointer reads null if the service was destroyed before this runs, and the answer is then empty.
Task<ContentResults> localSearch(QPointer<AskService> service, QString text) {
    if (!service)
        co_return ContentResults{};
    co_return co_await service->search(std::move(text));
}

// The function is copied into the frame too, so it outlives the lambda in `askNow` that passed it
// in.
Task<ContentResults> remoteSearchOf(std::function<Task<ContentResults>(QString, QString)> remote, QString device,
                                    QString text) {
    if (!remote)
        co_return ContentResults{};
    co_return co_await remote(std::move(device), std::move(text));
}

} // namespace

VelkFoundInside::VelkFoundInside(QObject* parent)
    : QObject(parent) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(90);
    connect(&m_debounce, &QTimer::timeout, this, &VelkFoundInside::askNow);
    // The index tells of every batch it reads; while it reads steadily, the shown answer is
    // asked again at most this often, and once more after the last change.
    m_indexChange.setSingleShot(true);
    m_indexChange.setInterval(indexChangeDelay);
    connect(&m_indexChange, &QTimer::timeout, this, [this] {
        // A search the person is typing comes anyway.
        if (!m_debounce.isActive())
            askNow();
    });
    if (AskService* service = localService()) {
        // Starting from the present counts keeps the first state change from asking again when
        // neither count moved. The index is followed only if the context was set before this
        // object is made.
        m_seen = {service->files(), service->readCount()};
        connect(service, &AskService::stateChanged, this, &VelkFoundInside::statusChanged);
        connect(service, &AskService::stateChanged, this, &VelkFoundInside::indexChanged);
    }
}

void VelkFoundInside::askNow() {
    const QString trimmed = m_query.trimmed();
    // Raised before the check for blank text, so clearing the field also discards an answer still
    // on its way.
    ++m_generation;
    if (trimmed.isEmpty()) {
        if (!m_hits.isEmpty()) {
            m_hits.clear();
            emit hitsChanged();
        }
        return;
    }
    // A search that was set wins over a device, and a device wins over this computer's index.
    Search search = m_search;
    if (!search && !m_device.isEmpty()) {
        const auto remote = ContentSearchContext::current().remoteSearch;
        const QString device = m_device;
        search = [remote, device](QString text) { return remoteSearchOf(remote, device, std::move(text)); };
    }
    if (!search) {
        const QPointer<AskService> service = localService();
        search = [service](QString text) { return localSearch(service, std::move(text)); };
    }
    startDetached(ask(this, m_generation, trimmed, std::move(search)), QStringLiteral("Found inside"));
}

void VelkFoundInside::indexChanged() {
    const AskService* service = localService();
    if (!service)
        return;
    // Only what the index holds matters here: a walk starting or a pause changes no answer.
    const std::pair<qint64, qint64> now{service->files(), service->readCount()};
    if (now == m_seen)
        return;
    m_seen = now;
    // Someone who typed before the index reached a file sees it once it is read, without
    // typing again.
    if (!m_query.trimmed().isEmpty() && !m_indexChange.isActive())
        m_indexChange.start();
}

AskService* VelkFoundInside::localService() const {
    return ContentSearchContext::current().ask;
}

void VelkFoundInside::setSearch(Search search) {
    m_search = std::move(search);
    // A search of another device never shows this computer's reading nor follows its index.
    m_indexChange.stop();
    // Naming no signal drops both connections made in the constructor, the one for the status and
    // the one for the index.
    if (AskService* service = localService())
        disconnect(service, nullptr, this, nullptr);
    emit statusChanged();
}

void VelkFoundInside::setDevice(const QString& fingerprint) {
    if (fingerprint == m_device)
        return;
    m_device = fingerprint;
    // Another device's search never shows this computer's reading nor follows its index.
    m_indexChange.stop();
    if (AskService* service = localService())
        disconnect(service, nullptr, this, nullptr);
    // The old hits hold paths of the former device, so they go at once; the timer then asks the
    // new one with the same query.
    m_hits.clear();
    m_debounce.start();
    emit queryChanged();
    emit hitsChanged();
    emit statusChanged();
}

void VelkFoundInside::setQuery(const QString& query) {
    // The first call passes even with an empty query, which equals the initial value; after that,
    // an equal query neither restarts the timer nor signals.
    if (query == m_query && m_asked)
        return;
    m_query = query;
    m_asked = true;
    m_debounce.start();
    emit queryChanged();
    emit statusChanged();
}

void VelkFoundInside::setExclude(const QStringList& paths) {
    m_exclude = paths;
    // The list is what the property gives back; the set makes the lookup for each hit quick.
    m_excluded = QSet<QString>(paths.begin(), paths.end());
    emit hitsChanged();
}

// Static, with a QPointer in place of `this`, because the object may be destroyed while the search
// is awaited; `self` must be checked before any use after that.
Task<void> VelkFoundInside::ask(QPointer<VelkFoundInside> self, quint64 generation, QString query, Search search) {
    ContentResults results;
    // An exception leaves `results` empty and the code goes on, so when the newest search fails,
    // the rows of the one before are cleared.
    try {
        results = co_await search(query);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Search inside files failed"), QStringLiteral("Ask"), LogError(error));
    } catch (...) {
        LoggingService::warning(QStringLiteral("Search inside files failed"), QStringLiteral("Ask"),
                                LogError(std::current_exception()));
    }
    // Only the newest search's answer shows, and only while the block is still there.
    if (!self || self->m_generation != generation)
        co_return;
    // Asked again while the index reads, the answer is mostly the same: the rows stay as they
    // are, thumbnails and all.
    if (results.inside == self->m_hits)
        co_return;
    self->m_hits = results.inside;
    emit self->hitsChanged();
}

QList<ContentHit> VelkFoundInside::shownHits() const {
    QList<ContentHit> shown;
    for (const ContentHit& hit : m_hits) {
        if (m_excluded.contains(hit.path))
            continue;
        shown.append(hit);
        // Excluded hits are skipped before counting, so they take no row: of 30 hits with 6
        // excluded, 15 show; of 20 with 6 excluded, 14.
        if (shown.size() == rowLimit)
            break;
    }
    return shown;
}

QVariantMap VelkFoundInside::rowOf(const ContentHit& hit) {
    return QVariantMap{{QStringLiteral("path"), hit.path},
                       {QStringLiteral("name"), hit.name()},
                       {QStringLiteral("size"), hit.size},
                       {QStringLiteral("why"), why(hit)},
                       {QStringLiteral("icon"), whyIcon(hit.source)},
                       {QStringLiteral("tint"), VelkKind::of(hit.name(), hit.size).tint()},
                       {QStringLiteral("words"), snippetWords(hit.snippet)}};
}

QVariantList VelkFoundInside::hits() const {
    QVariantList rows;
    for (const ContentHit& hit : shownHits())
        rows.append(rowOf(hit));
    return rows;
}

// Goes through the same filter as `hits`, so the two lists match entry by entry.
QStringList VelkFoundInside::paths() const {
    QStringList out;
    for (const ContentHit& hit : shownHits())
        out.append(hit.path);
    return out;
}

bool VelkFoundInside::waiting() const {
    // The condition is the whole "or": with a set search or a device there is no local service to
    // report on, so the answer is false.
    const AskService* service = m_search || !m_device.isEmpty() ? nullptr : localService();
    return service && !service->pause().isEmpty();
}

QString VelkFoundInside::status() const {
    const AskService* service = m_search || !m_device.isEmpty() ? nullptr : localService();
    if (!service)
        return {};
    // A pause comes before progress: with 1,500 files and 266 read, a paused index tells why it
    // waits, a running one says "Still reading 1,234 files".
    if (!service->pause().isEmpty())
        return QStringLiteral("Reading waits: ") + service->pause();
    if (service->files() > 0 && service->readCount() < service->files())
        return QStringLiteral("Still reading ") + count(service->files() - service->readCount()) + QStringLiteral(" files");
    return {};
}

// Without a hit to show, the block still appears while the local index has unread files and the
// query isn't blank, leaving room for the status line.
bool VelkFoundInside::shown() const {
    if (!shownHits().isEmpty())
        return true;
    const AskService* service = m_search || !m_device.isEmpty() ? nullptr : localService();
    const bool reading = service && service->files() > 0 && service->readCount() < service->files();
    return reading && !m_query.trimmed().isEmpty();
}

QVariantList VelkFoundInside::snippetWords(const QString& snippet) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = snippet;
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    QVariantList words;
    QString buffer;
    bool bold = false;
    // Must run before `bold` changes, since the buffered words take the value that held while they
    // were gathered.
    const auto flush = [&] {
        for (const QString& word : buffer.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.append(QVariantMap{{QStringLiteral("text"), word}, {QStringLiteral("bold"), bold}});
        buffer.clear();
    };
    // With "big cat" marked in "a big cat ran", the words come out as a plain, big and cat bold,
    // ran plain. A mark inside a word splits it into separate entries.
    for (const QChar c : std::as_const(text)) {
        if (c == snippetStart || c == snippetEnd) {
            flush();
            bold = c == snippetStart;
        } else {
            buffer += c;
        }
    }
    flush();
    return words;
}

// Parts of a second are cut off: 245,999 ms is 245 s, "4:05". 3,729,000 ms is 62 minutes and 9
// seconds, "1:02:09".
QString VelkFoundInside::clock(qint64 ms) {
    const qint64 s = ms / 1000;
    const qint64 m = s / 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (m < 60)
        return QString::number(m) + QLatin1Char(':') + two(s % 60);
    return QString::number(m / 60) + QLatin1Char(':') + two(m % 60) + QLatin1Char(':') + two(s % 60);
}

QString VelkFoundInside::count(qint64 n) {
    // The sign is set aside so that no comma can follow it: -123 stays "-123".
    QString digits = QString::number(n < 0 ? -n : n);
    // Working from the right keeps the remaining positions valid: 1234567 becomes "1234,567", then
    // "1,234,567". Stopping above 0 avoids a leading comma.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

// The page and the time may be absent, and the text then drops the position. Presence is what
// counts, so speech at 0 ms still reads "Said at 0:00".
QString VelkFoundInside::why(const ContentHit& hit) {
    switch (hit.source) {
    case ContentSource::name:
        return QStringLiteral("Name");
    case ContentSource::text:
        return QStringLiteral("Text");
    case ContentSource::page:
        return hit.page ? QStringLiteral("Page ") + QString::number(*hit.page) : QStringLiteral("Page");
    case ContentSource::ocr:
        return hit.at ? QStringLiteral("Words at ") + clock(*hit.at) : QStringLiteral("Words in it");
    case ContentSource::label:
        return hit.at ? QStringLiteral("Shows at ") + clock(*hit.at) : QStringLiteral("Shows");
    case ContentSource::speech:
        return hit.at ? QStringLiteral("Said at ") + clock(*hit.at) : QStringLiteral("Said");
    }
    return {};
}

QString VelkFoundInside::whyIcon(ContentSource source) {
    switch (source) {
    case ContentSource::name:
        return QStringLiteral("search");
    case ContentSource::text:
        return QStringLiteral("description");
    case ContentSource::page:
        return QStringLiteral("docs");
    case ContentSource::ocr:
        return QStringLiteral("image");
    case ContentSource::label:
        return QStringLiteral("visibility");
    case ContentSource::speech:
        return QStringLiteral("volumeUp");
    }
    // A value outside the listed sources gets the same glyph as plain text.
    return QStringLiteral("description");
}

} // namespace parvolan
