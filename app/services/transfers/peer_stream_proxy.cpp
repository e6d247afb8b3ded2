/*
 * Serves remote files over local HTTP: add registers a reader under a random id and returns a URL,
 * and serve turns each request on that URL into one ranged read. The server starts with the first
 * add and is shared by all sources after it. A request passes the address, method, id and range
 * checks before the reader is called, and the body is then passed on piece by piece. Sources are
 * shared pointers, so an answer under way keeps its source even after remove. The size held in a
 * source begins as the caller's figure and is replaced by the device's own after each successful
 * read.
 */
#include "app/services/transfers/peer_stream_proxy.h"

#include "app/core/crypto/secrets.h"
#include "app/core/http/http_file.h"
#include "app/core/http/http_message.h"
#include "app/core/http/http_server.h"
#include "app/core/log/logging_service.h"

#include <QMimeDatabase>
#include <QRandomGenerator>

namespace parvolan {

namespace {

const QString kPeerStreamProxyTag = QStringLiteral("PeerStreamProxy");

// Fills 32 bytes as 8 words of 32 bits and gives 64 hex digits, which need no escaping in a URL.
QString randomId() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// Sets the status and length headers for a whole file or a part. Both ends of a range are
// inclusive: 100 to 199 of 1000 gives "bytes 100-199/1000" and a length of 100.
void describe(http::Response& response, std::optional<http::ByteRange> range, qint64 size) {
    if (!range) {
        response.setStatus(200);
        response.setHeader("Content-Length", QByteArray::number(size));
        return;
    }
    response.setStatus(206);
    response.setHeader("Content-Range", "bytes " + QByteArray::number(range->first) + '-' +
                                            QByteArray::number(range->last) + '/' + QByteArray::number(size));
    response.setHeader("Content-Length", QByteArray::number(range->length()));
}

// Holds the response by reference across a suspension, so the caller must await it while the
// response is alive, as each call in serve does.
Task<void> refuse(http::Response& response, int status, QByteArray contentRange = {}) {
    response.setStatus(status);
    if (!contentRange.isEmpty())
        response.setHeader("Content-Range", contentRange);
    response.setHeader("Content-Length", "0");
    auto ending = response.end();
    co_await std::move(ending);
}

} // namespace

struct PeerStreamProxy::Source {
    QByteArray id;
    RemoteRangeReader reader;
    QString path;
    QString name;
    qint64 size = 0;
};

// Only stores the address; nothing listens until the first add.
PeerStreamProxy::PeerStreamProxy(QHostAddress listenOn)
    : m_listenOn(std::move(listenOn)) {}

// The handler captures `this`, and m_sources, declared after m_server, is destroyed before it.
// Stopping here comes ahead of both.
PeerStreamProxy::~PeerStreamProxy() {
    if (m_server)
        m_server->stop(true);
}

Task<PeerStreamProxy::Added> PeerStreamProxy::add(RemoteRangeReader reader, QString remotePath, QString name,
                                                  qint64 size) {
    if (!m_server) {
        http::ServerOptions options;
        options.address = m_listenOn;
        auto server = std::make_unique<http::Server>(
            options, [this](http::Request& request, http::Response& response) { return serve(request, response); });
        QString error;
        if (!server->start(&error))
            throw std::runtime_error(("The stream server could not start: " + error).toStdString());
        // Assigned only after a successful start, so a failed one leaves it null and the next add
        // tries again.
        m_server = std::move(server);
    }
    auto source = std::make_shared<Source>(Source{randomId().toLatin1(), std::move(reader), std::move(remotePath),
                                                  std::move(name), std::max<qint64>(size, 0)});
    m_sources.insert(QString::fromLatin1(source->id), source);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    // The name is there for the player: serve requires this segment but does not compare it. A
    // slash in the name would make more than three segments and end in a 404.
    url.setPath(QLatin1Char('/') + QString::fromLatin1(source->id) + QLatin1Char('/') + source->name);
    co_return Added{QString::fromLatin1(source->id), url};
}

// Stops new requests only; an answer already running holds its own pointer to the source and goes
// on.
void PeerStreamProxy::remove(const QString& id) { m_sources.remove(id); }

bool PeerStreamProxy::has(const QString& id) const { return find(id) != nullptr; }

std::optional<quint16> PeerStreamProxy::port() const {
    if (!m_server)
        return std::nullopt;
    return m_server->serverPort();
}

std::shared_ptr<PeerStreamProxy::Source> PeerStreamProxy::find(const QString& id) const {
    const QByteArray wanted = id.toLatin1();
    std::shared_ptr<Source> found;
    // Every source is compared, found or not, so the time taken says nothing about the ids.
    for (const auto& source : m_sources) {
        if (sameSecret(source->id, wanted))
            found = source;
    }
    return found;
}

// Each refusal is sent before the first body byte, since the status cannot change once the body
// has begun. After that point a failure can only cut the answer short.
Task<void> PeerStreamProxy::serve(http::Request& request, http::Response& response) {
    response.setHeader("Cache-Control", "no-store");
    if (request.peerAddress().isNull() || !request.peerAddress().isLoopback()) {
        auto refusing = refuse(response, 403);
        co_await std::move(refusing);
        co_return;
    }
    const bool head = request.method() == "HEAD";
    if (!head && request.method() != "GET") {
        auto refusing = refuse(response, 405);
        co_await std::move(refusing);
        co_return;
    }
    // Drops the query before splitting: "/id/song.mp3?x=1" becomes an empty segment, "id" and
    // "song.mp3", the three parts expected below.
    const QByteArray target = request.target().left(request.target().indexOf('?') < 0 ? request.target().size()
                                                                                       : request.target().indexOf('?'));
    const QList<QByteArray> segments = target.split('/');
    const std::shared_ptr<Source> source =
        segments.size() == 3 && segments[0].isEmpty() && !segments[2].isEmpty() ? find(QString::fromLatin1(segments[1]))
                                                                                : nullptr;
    if (!source) {
        auto refusing = refuse(response, 404);
        co_await std::move(refusing);
        co_return;
    }
    response.setHeader("Accept-Ranges", "bytes");
    // Matches by extension alone, because there is no local file whose content could be examined.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(source->name, QMimeDatabase::MatchExtension);
    response.setHeader("Content-Type",
                       type.isDefault() ? QByteArrayLiteral("application/octet-stream") : type.name().toLatin1());

    const http::RangeRequest wanted = http::parseRange(request.header("range"), source->size);
    // The Content-Range form for a 416, which tells the reader the size without naming a range.
    const auto unsatisfiable = [](qint64 size) { return "bytes */" + QByteArray::number(size); };
    // A player that read the stream out of order (a demuxer that looked at its end first) asks
    // for the bytes from the very end once it gets there. GStreamer's HTTP source takes a refusal
    // there for the end only when its previous answer arrived whole, and a move cuts answers
    // short: otherwise the song stops with an error. So the end answers as an empty part, which
    // such readers take for the end; past it a range is refused. No byte range can name an empty
    // part, and a reader that parses one would take "*" for a place: none is given.
    if (wanted.kind == http::RangeRequest::Kind::Unsatisfiable && source->size > 0 &&
        http::parseRange(request.header("range"), source->size + 1).range.first == source->size) {
        // With size 1000, "bytes=1000-" fails against 1000 but starts at 1000 when parsed against
        // 1001, so it lands here. "bytes=1001-" fails both ways and gets the 416 below.
        response.setStatus(206);
        response.setHeader("Content-Length", "0");
        auto ending = response.end();
        co_await std::move(ending);
        co_return;
    }
    if (wanted.kind == http::RangeRequest::Kind::Unsatisfiable) {
        auto refusing = refuse(response, 416, unsatisfiable(source->size));
        co_await std::move(refusing);
        co_return;
    }
    const bool ranged = wanted.kind == http::RangeRequest::Kind::Partial;
    // Answered from the size held here without asking the device, so a HEAD before the first
    // successful read reports the size given to add.
    if (head || source->size == 0) {
        describe(response, ranged ? std::optional(wanted.range) : std::nullopt, source->size);
        auto ending = response.end();
        co_await std::move(ending);
        co_return;
    }

    // A catch block cannot contain co_await, so the handlers only note the failure and the refusal
    // is sent after them.
    RemoteRange served;
    int failure = 0;
    qint64 refusedSize = 0;
    try {
        auto opening = source->reader(source->path, ranged ? wanted.range.first : 0,
                                      ranged ? std::optional(wanted.range.last) : std::nullopt);
        served = co_await std::move(opening);
    } catch (const RangeNotSatisfiable& e) {
        failure = 416;
        // The device may not have told its size (-1); the one held here stands in.
        refusedSize = e.size() >= 0 ? e.size() : source->size;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("The device did not serve a stream"), kPeerStreamProxyTag,
                                LogError(e.what()));
        failure = 502;
    }
    if (failure) {
        auto refusing = refuse(response, failure, failure == 416 ? unsatisfiable(refusedSize) : QByteArray());
        co_await std::move(refusing);
        co_return;
    }
    // Later requests are checked against this size. If a file listed with 1000 bytes now has 1200,
    // "bytes=1100-" is accepted from the next request on.
    source->size = served.total;
    // Uses the bounds the device answered with, not those asked for, so that the headers describe
    // the body that follows.
    describe(response, ranged ? std::optional(http::ByteRange{served.first, served.last}) : std::nullopt, served.total);
    try {
        while (true) {
            // The next piece is asked for only once the previous write has finished, so this loop
            // holds one piece at a time however large the file is.
            auto reading = served.next();
            const std::optional<QByteArray> piece = co_await std::move(reading);
            if (!piece)
                break;
            auto writing = response.write(*piece);
            co_await std::move(writing);
        }
        auto ending = response.end();
        co_await std::move(ending);
    } catch (const std::exception& e) {
        // The bytes began to flow: all that is left is to stop the answer short.
        LoggingService::debug(QStringLiteral("A stream ended early: ") + QString::fromUtf8(e.what()),
                              kPeerStreamProxyTag);
        response.closeAfter();
    }
}

} // namespace parvolan
