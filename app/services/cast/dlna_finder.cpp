#include "app/services/cast/dlna_finder.h"

#include "app/core/async/detached.h"
#include "app/services/cast/dlna_http.h"

#include <QNetworkDatagram>
#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {
constexpr qsizetype kMaxDescriptions = 256;
} // namespace

// What a description read still needs when the finder may be gone by the time it ends.
struct DlnaFinder::State {
    QPointer<DlnaFinder> owner;
    std::unique_ptr<QNetworkAccessManager> client;
    QSet<QString> handled;
    // Description addresses whose read failed, with the time they may be read again. Kept over
    // stop() and look(): the next search would only hear of them again.
    QHash<QString, qint64> failedUntil;
    QHash<QString, CastTarget> targets;
    Millis descriptionLimit{5'000};
    Millis failurePause{120'000};
    std::function<qint64()> clock;
    // Raised by stop(): reads that were under way then do not count afterwards.
    int generation = 0;

    // Whether a read of `location` failed too recently to try again; forgets pauses that ended.
    bool pausedAfterFailure(const QString& location);
};

bool DlnaFinder::State::pausedAfterFailure(const QString& location) {
    const qint64 now = clock();
    for (auto it = failedUntil.begin(); it != failedUntil.end();)
        it = it.value() <= now ? failedUntil.erase(it) : std::next(it);
    return failedUntil.contains(location);
}

DlnaFinder::DlnaFinder(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_state(std::make_shared<State>()) {
    m_state->owner = this;
    m_state->descriptionLimit = m_options.descriptionLimit;
    m_state->failurePause = m_options.failurePause;
    m_state->clock = m_options.clock ? m_options.clock : std::function<qint64()>(&steadyMilliseconds);
    m_resend.setInterval(m_options.resend);
    QObject::connect(&m_resend, &QTimer::timeout, this, &DlnaFinder::search);
}

DlnaFinder::~DlnaFinder() {
    stop();
}

void DlnaFinder::look() {
    if (m_socket)
        return;
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, 0))
        return;
    QObject::connect(socket.get(), &QUdpSocket::readyRead, this, &DlnaFinder::readReplies);
    m_socket = std::move(socket);
    search();
    m_resend.start();
}

void DlnaFinder::stop() {
    m_resend.stop();
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
        m_socket->close();
        m_socket.reset();
    }
    ++m_state->generation;
    m_state->handled.clear();
    m_state->client.reset();
}

void DlnaFinder::search() {
    if (m_socket)
        m_socket->writeDatagram(dlnaSearchDatagram(), m_options.searchAddress, m_options.searchPort);
}

void DlnaFinder::readReplies() {
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(64 * 1024);
        const std::optional<QUrl> location = dlnaLocationIn(datagram.data(), datagram.senderAddress());
        if (!location)
            continue;
        const QString key = location->toString();
        if (m_state->handled.contains(key) || m_state->pausedAfterFailure(key))
            continue;
        // A network with more renderers than this is one machine answering with made-up
        // addresses; reading them all would only cost us. Failed ones count until their pause
        // ends, so made-up addresses that fail cannot be read without end either.
        if (m_state->handled.size() + m_state->failedUntil.size() >= kMaxDescriptions)
            continue;
        m_state->handled.insert(key);
        startDetached(readDescription(m_state, *location), QStringLiteral("Cast"));
    }
}

CastTarget DlnaFinder::targetOf(const DlnaDevice& device, bool pictures) {
    CastTarget target;
    target.id = device.id;
    target.name = device.name;
    target.kind = CastKind::dlna;
    target.model = device.model;
    const QHostAddress host(device.location.host());
    if (!host.isNull())
        target.host = host;
    target.port = device.location.port(80);
    target.pictures = pictures;
    target.sound = true;
    target.splits = false;
    target.location = device.location;
    return target;
}

Task<void> DlnaFinder::readDescription(std::shared_ptr<State> state, QUrl location) {
    const int generation = state->generation;
    if (!state->client)
        state->client = makeDlnaClient();
    const QString key = location.toString();
    const std::optional<DlnaAnswer> answer = co_await dlnaFetch(state->client.get(), location, "GET", QByteArray(),
                                                                 QByteArray(), QByteArray(), state->descriptionLimit,
                                                                 state->descriptionLimit);
    if (generation != state->generation)
        co_return;
    std::optional<DlnaDevice> device;
    if (answer && answer->status == 200)
        device = DlnaDevice::parse(answer->body, location);
    if (!device) {
        // A later reply may name it again and be read once the pause is over.
        state->handled.remove(key);
        state->failedUntil.insert(key, state->clock() + state->failurePause.count());
        co_return;
    }
    bool pictures = true;
    if (device->connectionManager && state->client) {
        try {
            const QUrl control = *device->connectionManager;
            const QMap<QString, QString> info = co_await dlnaAction(
                state->client.get(), control, DlnaService::kConnectionManager, QStringLiteral("GetProtocolInfo"),
                DlnaArguments());
            pictures = dlnaSinkShowsPictures(info.value(QStringLiteral("Sink")));
        } catch (const CastFailed&) {
            // A renderer that will not say is taken to show pictures.
        }
    }
    if (generation != state->generation || !state->owner)
        co_return;
    state->targets.insert(device->id, targetOf(*device, pictures));
    QList<CastTarget> found = state->targets.values();
    std::sort(found.begin(), found.end(), [](const CastTarget& a, const CastTarget& b) {
        return a.name.toLower() < b.name.toLower();
    });
    state->owner->m_found = found;
    emit state->owner->foundChanged(found);
}

} // namespace parvolan
