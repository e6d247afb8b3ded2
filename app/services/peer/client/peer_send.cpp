#include "app/services/peer/client/peer_send.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "toolkit/completer.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <sys/stat.h>

namespace parvolan {

namespace {

const QString kPeerSendTag = QStringLiteral("PeerSend");
const QString kStopped = QStringLiteral("Sending stopped");
constexpr int kFileLimit = 500;

// Why this side cut a running upload short.
struct Halt {
    std::exception_ptr reason;
    QPointer<QNetworkReply> reply;
    bool uploaded = false;
    qint64 at = 0; // the file position the receiver reported

    template <class E> void cut(E why) {
        if (reason)
            return;
        reason = std::make_exception_ptr(std::move(why));
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

class SendRerouted : public std::runtime_error {
public:
    SendRerouted()
        : std::runtime_error("rerouted") {}
};

// One request carrying the file from `offset` on `road`; progress reports the file position.
Task<void> sendFileVia(std::shared_ptr<SecurePeerClient> client, QUrl road, QString path, QUrlQuery query,
                       QString file, qint64 offset, qint64 size, std::function<bool()> stopped,
                       std::function<void(qint64)> progress, bool resumable, bool lanesAllowed,
                       PeerSendOptions options) {
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    auto source = std::make_unique<QFile>(file);
    if (!source->open(QIODevice::ReadOnly) || !source->seek(offset))
        throw FileSystemException(QStringLiteral("Could not read the file"), file);
    auto halt = std::make_shared<Halt>();
    const auto check = [halt, client, stopped, road, resumable] {
        if (client->closed())
            halt->cut(PeerAccessException(PeerAccessException::Reason::ended));
        else if (stopped && stopped())
            halt->cut(FileSystemException(kStopped));
        else if (resumable && client->road() != road)
            halt->cut(SendRerouted());
    };
    QObject guard;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &guard, check);
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, &guard, check);
    halt->at = offset;
    // Lanes that appear on the same road carry the rest faster: the receiver keeps what came.
    const auto lanesAppeared = [halt, client, road, resumable, lanesAllowed, size, options] {
        if (resumable && lanesAllowed && client->road() == road &&
            upLanesFit(*client, road, size - halt->at, options.lanes))
            halt->cut(SendRerouted());
    };
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, &guard, lanesAppeared);
    ticker.start(options.haltCheck);
    QTimer answerLimit;
    answerLimit.setSingleShot(true);
    QObject::connect(&answerLimit, &QTimer::timeout, &guard, [halt] {
        halt->cut(FileSystemException(QStringLiteral("The other device did not answer in time")));
    });

    PeerRequestOptions request;
    request.query = query;
    request.transfer = true;
    // The answer's own limit starts once the body is written; the request itself may take long.
    request.timeout = std::chrono::hours(24 * 7);
    request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    request.upload = source.get();
    request.uploadLength = size - offset;
    QTimer* const limit = &answerLimit;
    const std::chrono::milliseconds answerWait = options.answerLimit;
    std::unique_ptr<QFile>* const owner = &source;
    request.started = [halt, progress, offset, &guard, limit, answerWait, owner](QNetworkReply* reply) {
        // The network layer may read the file until the reply is gone, also after an abort.
        owner->release()->setParent(reply);
        halt->reply = reply;
        QObject::connect(reply, &QNetworkReply::uploadProgress, &guard,
                         [halt, progress, offset, limit, answerWait](qint64 sent, qint64 total) {
                             // A reply that was cut reports nothing more: its count restarts at 0.
                             if (sent > 0 && !halt->reason) {
                                 halt->at = offset + sent;
                                 progress(offset + sent);
                             }
                             if (sent == total && !halt->uploaded) {
                                 halt->uploaded = true;
                                 limit->start(answerWait);
                             }
                         });
        if (halt->reason)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    check();
    std::exception_ptr failure;
    try {
        // A complete answer counts even when a halt came too late to cut it.
        const std::unique_ptr<PeerReply> answer = co_await client->requestVia(road, path, request);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(halt->reason ? halt->reason : failure);
}

// What the other device said of a part: the bytes it holds, that its file is already saved
// (the break only lost the answer), that the part is gone, or nothing when it could not be asked.
struct PartAnswer {
    std::optional<qint64> have;
    bool saved = false;
    bool gone = false;
};

// "/part" for `id`, naming the file by `file`'s offer and position too, so that a file saved
// before the break is told apart from a lost one.
Task<QJsonObject> partJson(std::shared_ptr<SecurePeerClient> client, QString id, QUrlQuery file,
                           std::chrono::seconds limit) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), id);
    for (const QString& key : {QStringLiteral("grant"), QStringLiteral("i")}) {
        if (file.hasQueryItem(key))
            query.addQueryItem(key, file.queryItemValue(key));
    }
    co_return co_await client->json(QStringLiteral("/part"), std::nullopt, query, limit);
}

PartAnswer partAnswerOf(const QJsonObject& json) {
    PartAnswer answer;
    const QJsonValue have = json.value(QStringLiteral("have"));
    const double value = have.toDouble(-1);
    if (have.isDouble() && value >= 0 && value == double(qint64(value))) {
        answer.have = qint64(value);
        answer.saved = json.value(QStringLiteral("saved")).toBool();
    } else {
        answer.gone = true;
    }
    return answer;
}

// How many bytes of the part the other device holds, or nothing.
Task<PartAnswer> partHave(std::shared_ptr<SecurePeerClient> client, QString id, QUrlQuery file) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (client->closed())
            co_return PartAnswer{};
        if (attempt > 0)
            co_await QCoro::sleepFor(std::chrono::seconds(1));
        try {
            const QJsonObject json = co_await partJson(client, id, file, std::chrono::seconds(15));
            co_return partAnswerOf(json);
        } catch (const PeerRequestException&) {
            co_return PartAnswer{}; // the other device's own refusal
        } catch (const PeerAccessException&) {
            co_return PartAnswer{}; // the session ended
        } catch (const FileSystemException&) {
            co_return PartAnswer{};
        } catch (...) {
            LoggingService::info(QStringLiteral("Asking how much arrived failed: ") +
                                     LogError(std::current_exception()).text,
                                 kPeerSendTag);
        }
    }
    co_return PartAnswer{};
}

Task<PartAnswer> askPart(std::shared_ptr<SecurePeerClient> client, QString id, QUrlQuery file) {
    PartAnswer answer;
    try {
        // Short: a stop is noticed only between questions.
        const QJsonObject json = co_await partJson(client, id, file, std::chrono::seconds(3));
        answer = partAnswerOf(json);
    } catch (const PeerRequestException& e) {
        answer.gone = e.status() == 404;
        if (!answer.gone)
            LoggingService::info(QStringLiteral("Asking how much arrived failed: ") + e.message(),
                                 kPeerSendTag);
    } catch (...) {
        // Away, restarting, or this session no longer known there: the device may come back.
        LoggingService::debug(QStringLiteral("The device is not back yet: ") +
                                  LogError(std::current_exception()).text,
                              kPeerSendTag);
    }
    co_return answer;
}

// Waits for the device behind `broken` to be connected again and asks it how much of the part
// arrived; answers the client to go on with and that count, or nothing.
Task<std::optional<std::pair<std::shared_ptr<SecurePeerClient>, PartAnswer>>>
awaitComeBack(std::shared_ptr<SecurePeerClient> broken, QString id, QUrlQuery file, std::function<bool()> stopped,
              PeerSendOptions options) {
    LoggingService::info(QStringLiteral("The connection broke during a send: waiting for the device"),
                         kPeerSendTag);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < options.comeBack.count()) {
        if (stopped && stopped())
            co_return std::nullopt;
        const std::optional<std::shared_ptr<SecurePeerClient>> candidate = options.deviceClient(broken);
        if (!candidate)
            co_return std::nullopt;
        if (*candidate && !(*candidate)->closed()) {
            const PartAnswer answer = co_await askPart(*candidate, id, file);
            if (answer.gone)
                co_return std::nullopt;
            if (answer.have)
                co_return std::make_pair(*candidate, answer);
        }
        co_await QCoro::sleepFor(options.comeBackPoll);
    }
    co_return std::nullopt;
}

// What one send still has to move, kept in its client's table of bytes left while it runs (the
// roads weigh it when they choose a link). Lanes of an attempt that was given up may report a
// piece after the next attempt started or after the send ended: only the running attempt counts,
// and nothing once the send is over, or an ended send would stay counted.
struct SendLeft {
    std::shared_ptr<SecurePeerClient> client;
    std::function<void(qint64)> progress;
    qint64 size = 0;
    int attempt = 0;
    bool ended = false;

    void set(qint64 left) { client->bytesLeftFor(this, left); }
    void moveTo(std::shared_ptr<SecurePeerClient> next) {
        if (next == client)
            return;
        client->bytesLeftFor(this, 0);
        client = std::move(next);
    }
    void end() {
        if (ended)
            return;
        ended = true;
        client->bytesLeftFor(this, 0);
    }
};

// Ends the count however the send ends, a failure or a dropped task included.
struct SendLeftEnd {
    std::shared_ptr<SendLeft> left;
    ~SendLeftEnd() { left->end(); }
};

// The delivery report of one attempt: the bytes left and the caller's progress follow it.
std::function<void(qint64)> deliveredIn(std::shared_ptr<SendLeft> left, int attempt) {
    return [left, attempt](qint64 position) {
        if (left->ended || left->attempt != attempt)
            return;
        left->set(left->size - position);
        if (left->progress)
            left->progress(position);
    };
}

struct Lanes {
    int next = 0;
    int count = 0;
    std::exception_ptr failure;
    std::function<Task<void>(int, std::function<bool()>)> job;
};

Task<void> lane(std::shared_ptr<Lanes> lanes, toolkit::Completer<void> finished) {
    while (!lanes->failure && lanes->next < lanes->count) {
        const int item = lanes->next++;
        try {
            const std::function<bool()> failed = [lanes] { return lanes->failure != nullptr; };
            co_await lanes->job(item, failed);
        } catch (...) {
            if (!lanes->failure)
                lanes->failure = std::current_exception();
        }
    }
    finished.complete();
}

} // namespace

Task<void> endPart(std::shared_ptr<SecurePeerClient> client, QString id) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), id);
    query.addQueryItem(QStringLiteral("end"), QStringLiteral("1"));
    try {
        const QJsonObject ignored =
            co_await client->json(QStringLiteral("/part"), std::nullopt, query, std::chrono::seconds(3));
        Q_UNUSED(ignored);
    } catch (...) {
        LoggingService::debug(
            QStringLiteral("Ending a part failed: ") + LogError(std::current_exception()).text, kPeerSendTag);
    }
}

Task<void> sendResumable(std::shared_ptr<SecurePeerClient> client, QString path, QUrlQuery query, QString file,
                    qint64 size, std::function<bool()> stopped, std::function<void(qint64)> progress,
                    PeerSendOptions options) {
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    const std::optional<QString> id =
        client->peerFeatures().contains(QStringLiteral("roads")) ? std::optional<QString>(SecurePeerClient::newId())
                                                                 : std::nullopt;
    auto left = std::make_shared<SendLeft>();
    left->client = client;
    left->progress = std::move(progress);
    left->size = size;
    const SendLeftEnd ends{left};
    left->set(size);
    qint64 offset = 0;
    bool lanesAllowed = true;
    for (int attempt = 0;;) {
        const std::function<void(qint64)> delivered = deliveredIn(left, ++left->attempt);
        co_await client->settled();
        const QUrl road = client->road();
        const int generation = client->roadGeneration();
        QUrlQuery full = query;
        if (id) {
            full.addQueryItem(QStringLiteral("part"), *id);
            full.addQueryItem(QStringLiteral("offset"), QString::number(offset));
            full.addQueryItem(QStringLiteral("size"), QString::number(size));
        }
        std::exception_ptr failure;
        bool rerouted = false;
        bool lanesFailed = false;
        try {
            if (id && lanesAllowed && upLanesFit(*client, road, size - offset, options.lanes)) {
                const std::unique_ptr<PeerReply> answer =
                    co_await sendFileLanes(client, road, path, full, file, offset, size, delivered, stopped, kStopped,
                                           QByteArrayLiteral("application/octet-stream"), options.answerLimit,
                                           options.lanes);
                co_return;
            }
            co_await sendFileVia(client, road, path, full, file, offset, size, stopped, delivered, id.has_value(),
                                 lanesAllowed, options);
            co_return;
        } catch (const LanesFailed& e) {
            lanesFailed = true;
            rerouted = e.rerouted();
            failure = std::current_exception();
        } catch (const SendRerouted&) {
            rerouted = true;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (lanesFailed && stopped && stopped())
            throw FileSystemException(kStopped);
        if (lanesFailed) {
            // Lanes that failed once would fail again: the rest of the file goes in one request,
            // from where the receiver stands when it holds part of it.
            LoggingService::info(QStringLiteral("The lanes failed, the file goes in one request: ") +
                                     LogError(failure).text,
                                 kPeerSendTag);
            lanesAllowed = false;
            if (!rerouted)
                continue;
        }
        const bool retry = id && !client->closed() && !(stopped && stopped()) && attempt + 1 < options.attempts &&
                           (rerouted || (isRoadFailure(failure) && client->rerouted(generation, road)));
        PartAnswer answer;
        if (retry) {
            answer = co_await partHave(client, *id, query);
        } else if (id && options.deviceClient && !(stopped && stopped()) && attempt + 1 < options.attempts &&
                   isRoadFailure(failure)) {
            const std::optional<std::pair<std::shared_ptr<SecurePeerClient>, PartAnswer>> back =
                co_await awaitComeBack(client, *id, query, stopped, options);
            if (back) {
                client = back->first;
                left->moveTo(client);
                answer = back->second;
            }
        }
        const std::optional<qint64> have = answer.have;
        if (answer.saved && have == size) {
            LoggingService::info(QStringLiteral("A file was saved before a break lost its answer"), kPeerSendTag);
            delivered(size);
            co_return;
        }
        if (!have || *have > size) {
            if (id && !client->closed())
                startDetached(endPart(client, *id), kPeerSendTag);
            if (rerouted)
                throw FileSystemException(QStringLiteral("Sending failed"));
            std::rethrow_exception(failure);
        }
        LoggingService::info(QStringLiteral("A file goes on from byte %1 after a break").arg(*have),
                             kPeerSendTag);
        offset = *have;
        // What the other device holds is what was delivered; the rest goes again.
        delivered(offset);
        ++attempt;
    }
}

PeerSends::PeerSends(QObject* parent) : QObject(parent) {}

void PeerSends::show(const PeerSendPtr& send) {
    QList<PeerSendPtr> next = m_list;
    if (!next.contains(send))
        next.append(send);
    m_list = std::move(next);
    emit changed();
}

void PeerSends::finish(const PeerSendPtr& send) {
    show(send);
    QTimer::singleShot(m_linger, this, [this, weak = std::weak_ptr<PeerSend>(send)] {
        const PeerSendPtr held = weak.lock();
        if (!held || !m_list.contains(held))
            return;
        QList<PeerSendPtr> next = m_list;
        next.removeOne(held);
        m_list = std::move(next);
        emit changed();
    });
}

Task<void> inLanes(int count, std::function<Task<void>(int item, std::function<bool()> failed)> job) {
    auto lanes = std::make_shared<Lanes>();
    lanes->count = count;
    lanes->job = std::move(job);
    QList<toolkit::Completer<void>> running;
    for (int i = 0; i < std::min(3, count); ++i) {
        toolkit::Completer<void> finished;
        running.append(finished);
        startDetached(lane(lanes, finished), kPeerSendTag);
    }
    for (const toolkit::Completer<void>& finished : std::as_const(running))
        co_await finished;
    if (lanes->failure)
        std::rethrow_exception(lanes->failure);
}

namespace {

// The length of every file; refuses anything that is not a plain file.
Task<QList<qint64>> lengthsOf(QStringList files) {
    auto sizes = [files] {
        QList<qint64> lengths;
        for (const QString& file : files) {
            const QFileInfo info(file);
            if (!info.exists() || !info.isFile())
                throw FileSystemException(QStringLiteral("Only files can be sent"), file);
            lengths.append(info.size());
        }
        return lengths;
    };
    QList<qint64> lengths = co_await inWorker(std::move(sizes));
    co_return lengths;
}

struct Offer {
    QString grant;
    QList<int> accepted; // positions, ascending, without repeats
};

// Offers the files to the other device's inbox; its owner's refusal becomes InboxDeclined or
// InboxUnanswered.
Task<Offer> offerFiles(std::shared_ptr<SecurePeerClient> client, QStringList files, QList<qint64> lengths,
                       PeerSendOptions options) {
    QJsonArray items;
    for (int i = 0; i < files.size(); ++i)
        items.append(QJsonObject{{QStringLiteral("name"), QFileInfo(files.at(i)).fileName()},
                                 {QStringLiteral("size"), lengths.at(i)}});
    QJsonObject request;
    request.insert(QStringLiteral("items"), items);
    QJsonObject answer;
    try {
        answer = co_await client->post(QStringLiteral("/inbox-request"), request, options.offerLimit);
    } catch (const PeerRequestException& e) {
        if (e.status() != 403)
            throw;
        if (e.reason() == PeerRequestException::Reason::unanswered)
            throw InboxUnanswered();
        throw InboxDeclined();
    }
    static const QRegularExpression grantForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    Offer offer;
    offer.grant = answer.value(QStringLiteral("grant")).toString();
    if (!grantForm.match(offer.grant).hasMatch() || !answer.value(QStringLiteral("accepted")).isArray())
        throw PeerRequestException(200, QStringLiteral("The other device sent a bad answer"));
    for (const QJsonValue& value : answer.value(QStringLiteral("accepted")).toArray()) {
        const double number = value.toDouble(-1);
        if (value.isDouble() && number >= 0 && number < files.size() && number == double(int(number)) &&
            !offer.accepted.contains(int(number)))
            offer.accepted.append(int(number));
    }
    std::sort(offer.accepted.begin(), offer.accepted.end());
    co_return offer;
}

// The progress of a whole send: finished files plus what the running ones delivered, told at
// most once per gap, except the end.
struct SendProgress {
    qint64 total = 0;
    qint64 finished = 0;
    QHash<int, qint64> moving;
    QElapsedTimer since;
    QSet<int> saved;
    std::function<void(qint64, qint64)> onProgress;
    std::chrono::milliseconds gap{0};

    void report(bool always) {
        if (!onProgress)
            return;
        qint64 now = finished;
        for (const qint64 bytes : std::as_const(moving))
            now += bytes;
        if (!always && now != total && since.isValid() && since.elapsed() < gap.count())
            return;
        since.restart();
        onProgress(now, total);
    }
};

// One accepted file: listed among the sends while it moves, ended done or stopped.
Task<void> sendOne(std::shared_ptr<SecurePeerClient> client, QString grant, int position, QString file,
                   qint64 length, QString device, std::function<bool()> stop,
                   std::shared_ptr<SendProgress> overall, PeerSendOptions options) {
    auto send = std::make_shared<PeerSend>();
    send->device = device;
    send->name = QFileInfo(file).fileName();
    send->total = length;
    // The list may go before the send ends (its program is quitting).
    const QPointer<PeerSends> list(options.sends);
    if (list)
        list->show(send);
    auto shown = std::make_shared<QElapsedTimer>();
    const auto progress = [send, shown, overall, position, list, gap = options.progressGap](qint64 at) {
        overall->moving.insert(position, at);
        overall->report(false);
        send->sent = at;
        if (!shown->isValid() || shown->elapsed() >= gap.count()) {
            shown->restart();
            if (list)
                list->show(send);
        }
    };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("grant"), grant);
    query.addQueryItem(QStringLiteral("i"), QString::number(position));
    std::exception_ptr failure;
    try {
        co_await sendResumable(client, QStringLiteral("/inbox-file"), query, file, length, stop, progress, options);
    } catch (...) {
        failure = std::current_exception();
    }
    overall->moving.remove(position);
    if (failure) {
        send->state = PeerSendState::stopped;
        if (list)
            list->finish(send);
        std::rethrow_exception(failure);
    }
    send->sent = send->total;
    send->state = PeerSendState::done;
    overall->finished += send->total;
    overall->saved.insert(position);
    overall->report(true);
    if (list)
        list->finish(send);
}

// Ends the grant at once on the other side after a failure; nobody waits for the answer.
Task<void> closeOffer(std::shared_ptr<SecurePeerClient> client, QString grant) {
    const QJsonObject body{{QStringLiteral("grant"), grant}};
    try {
        const QJsonObject ignored = co_await client->post(QStringLiteral("/inbox-done"), body, std::chrono::seconds(5));
        Q_UNUSED(ignored);
    } catch (...) {
        LoggingService::debug(QStringLiteral("Closing an offer failed: ") +
                                  LogError(std::current_exception()).text,
                              kPeerSendTag);
    }
}

} // namespace

Task<QStringList> sendFiles(std::shared_ptr<SecurePeerClient> client, QStringList files,
                            std::function<bool()> stopped, std::function<void(qint64, qint64)> onProgress,
                            QString device, PeerSendOptions options) {
    if (client->closed())
        throw PeerAccessException(PeerAccessException::Reason::ended);
    if (!client->peerFeatures().contains(QStringLiteral("inbox")))
        throw SendNeedsUpdate();
    if (files.isEmpty())
        co_return QStringList();
    if (files.size() > kFileLimit)
        throw FileSystemException(QStringLiteral("Send up to 500 files at a time"));
    const QList<qint64> lengths = co_await lengthsOf(files);
    const Offer offer = co_await offerFiles(client, files, lengths, options);

    auto overall = std::make_shared<SendProgress>();
    overall->onProgress = onProgress;
    overall->gap = options.progressGap;
    for (const int i : std::as_const(offer.accepted))
        overall->total += lengths.at(i);
    if (onProgress)
        onProgress(0, overall->total);

    const auto job = [client, files, lengths, offer, stopped, device, overall,
                      options](int item, std::function<bool()> failed) -> Task<void> {
        if (failed())
            throw FileSystemException(kStopped);
        const int position = offer.accepted.at(item);
        const std::function<bool()> stop = [failed, stopped] { return failed() || (stopped && stopped()); };
        co_await sendOne(client, offer.grant, position, files.at(position), lengths.at(position), device, stop,
                         overall, options);
    };
    std::exception_ptr failure;
    try {
        co_await inLanes(int(offer.accepted.size()), job);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The device may be reached through another client by now (it connected again).
        std::shared_ptr<SecurePeerClient> closer = client;
        if (options.deviceClient) {
            if (const std::optional<std::shared_ptr<SecurePeerClient>> now = options.deviceClient(client); now && *now)
                closer = *now;
        }
        if (!closer->closed())
            startDetached(closeOffer(closer, offer.grant), kPeerSendTag);
        std::rethrow_exception(failure);
    }
    QStringList saved;
    for (const int position : std::as_const(offer.accepted)) {
        if (overall->saved.contains(position))
            saved.append(files.at(position));
    }
    co_return saved;
}

} // namespace parvolan
