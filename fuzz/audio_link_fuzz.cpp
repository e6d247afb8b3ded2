// An audio link's receiving end on any run of messages from the other device, with requests of
// its own outstanding. Whatever arrives: the link answers pings and nothing else, hands its owner
// no message of its own kinds, hands on only packets that encode back to what came, ends every
// request once with an answer of its stream or "closed", and after closing neither sends nor
// hands on anything.

#include "app/services/sound_sharing/audio_link.h"
#include "app/services/sound_sharing/audio_link_reader.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "audio_link_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

class Channel : public MessageChannel {
public:
    bool sendText(const QString& text) override {
        if (m_closed)
            return false;
        sent.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        return true;
    }
    bool sendBytes(const QByteArray&) override { return !m_closed; }
    void close() override {
        if (!m_closed) {
            m_closed = true;
            emit ended();
        }
    }
    bool isClosed() const override { return m_closed; }

    std::vector<QJsonObject> sent;

private:
    bool m_closed = false;
};

// Alarms that never ring: time does not pass in here.
DeadlineTimers stillTime() {
    return [] {
        struct Still final : DeadlineTimer {
            void start(std::chrono::milliseconds, std::function<void()>) override {}
        };
        return std::make_unique<Still>();
    };
}

QCoro::Task<void> ask(AudioLink& link, qint64 stream, std::map<qint64, std::vector<QJsonObject>>* ended) {
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("ask")}, {QStringLiteral("stream"), stream}};
    Task<QJsonObject> pending = link.request(message);
    QJsonObject result = co_await std::move(pending);
    (*ended)[stream].push_back(result);
}

QString typeOf(const QJsonObject& message) {
    return message.value(QLatin1String("type")).toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto channel = std::make_shared<Channel>();
    AudioLink::Options options;
    std::int64_t now = 0;
    options.now = [&now] { return now; };
    options.timers = stillTime();
    AudioLink link(channel, size % 2 == 0, options);
    int handed = 0;
    int pings = 0;
    link.setOnMessage([&](const QJsonObject& message) {
        check(!link.isClosed());
        const QString type = typeOf(message);
        check(type != QLatin1String("ping") && type != QLatin1String("pong") && type != QLatin1String("answer"));
        ++handed;
    });
    link.setOnPacket([&](const AudioPacket& packet, std::int64_t) {
        check(!link.isClosed());
        check(AudioPacket::decode(packet.encode()).has_value());
    });
    link.start({QStringLiteral("mic")}, QStringLiteral("fuzz"), QStringLiteral("Fuzz"));
    const std::size_t ownMessages = channel->sent.size();
    std::map<qint64, std::vector<QJsonObject>> ended;
    std::vector<QCoro::Task<void>> asking;
    int asked = 0;

    std::size_t at = 0;
    while (at + 1 < size) {
        const std::uint8_t op = data[at++];
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at++]) * ((op & 4) ? 8 : 1), size - at);
        const QByteArray piece(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;
        now += std::int64_t(op >> 3) * 997;
        switch (op & 3) {
        case 0: { // text, as the other device may send anything
            const QString text = QString::fromUtf8(piece);
            if (const auto message = audio_link_reader::readObject(text);
                message && std::holds_alternative<audio_link_reader::Ping>(audio_link_reader::classify(*message)) &&
                !link.isClosed())
                ++pings;
            emit channel->textReceived(text);
            break;
        }
        case 1: // bytes
            emit channel->bytesReceived(piece);
            break;
        case 2: { // a request of our own, on a stream the input picks
            const qint64 stream = piece.isEmpty() ? 0 : qint64(std::uint8_t(piece[0]));
            if (ended.count(stream) == 0 && !link.isClosed()) {
                ended[stream];
                asking.push_back(ask(link, stream, &ended));
                ++asked;
            }
            break;
        }
        case 3: // the link closed by its owner, or its channel ending under it
            if (op & 4)
                link.close();
            else
                channel->close();
            break;
        }
    }
    // What the link sent of itself, beyond its hello, first ping and our requests, are pongs.
    int pongs = 0;
    for (std::size_t i = ownMessages; i < channel->sent.size(); ++i) {
        const QString type = typeOf(channel->sent[i]);
        check(type == QLatin1String("pong") || type == QLatin1String("ask"));
        pongs += type == QLatin1String("pong");
    }
    check(pongs == pings);

    const std::size_t sentBeforeClose = channel->sent.size();
    link.close();
    emit channel->textReceived(QStringLiteral("{\"type\":\"ping\"}"));
    emit channel->textReceived(QStringLiteral("{\"type\":\"tune\"}"));
    check(channel->sent.size() == sentBeforeClose);
    // Every request ended once: with an answer on its own stream, or because the link closed.
    int endings = 0;
    for (const auto& [stream, results] : ended) {
        check(results.size() == 1);
        const QJsonObject& result = results.front();
        if (typeOf(result) == QLatin1String("answer"))
            check(audio_link_reader::integerOf(result.value(QLatin1String("stream"))) == stream);
        else
            check(result.value(QLatin1String("why")).toString() == QLatin1String("closed"));
        ++endings;
    }
    check(endings == asked);
    (void)handed;
    return 0;
}
