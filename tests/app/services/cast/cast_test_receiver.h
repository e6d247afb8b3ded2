/*
 * Incoming bytes go through the frame reader, and each message is recorded before it is answered,
 * so a test can check both what a sender said and in which order. Answers follow the public
 * switches, which may be changed while a connection is open, and the place and playing state kept
 * from earlier requests. Tests can also push a status unasked, through the same helpers the
 * answers use.
 */
#pragma once

// A cast receiver of our own for tests: a TLS listener on loopback that speaks the channel's
// frames and plays the platform receiver and its media application as far as a sender sees them.
// Each behaviour a test needs to break can be switched.

#include "app/core/http/self_signed.h"
#include "app/services/cast/cast_channel.h"
#include "app/services/cast/cast_heartbeat.h"
#include "app/services/cast/chromecast_session.h"

#include "tests/support/tls_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <vector>

namespace parvolan::test {

// Made on the first call and kept for the whole run, so receivers built later reuse the same key
// and certificate.
inline const SelfSignedIdentity& castReceiverIdentity() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("receiver"), 2048, 3650, "9"});
    return identity;
}

class CastTestReceiver {
public:
    // With silent the request is recorded but gets no reply, which leaves the sender to run into
    // its own time limit.
    enum class Launch { starts, refuses, silent };

    CastTestReceiver()
        : m_server(serverTlsOf(castReceiverIdentity()), [this](QSslSocket* socket) { accept(socket); }) {}

    quint16 port() const { return m_server.port(); }

    Launch launch = Launch::starts;
    bool loadFails = false;
    // Can be turned off after a session has started, to make a working receiver fall silent.
    bool answersPings = true;
    // The address of the running application as opposed to the platform: media answers come from
    // it, and senders must connect to it separately.
    QString transportId = QStringLiteral("web-7");
    QString sessionId = QStringLiteral("session-7");
    int mediaSessionId = 3;
    // In seconds, as the channel carries times; a session shows 120.0 as 120,000 ms.
    double duration = 120.0;

    std::vector<CastMessage> received;
    // The connection accepted last. The pointer clears itself when the socket is deleted, and
    // send() then does nothing.
    QPointer<QSslSocket> socket;

    // What was sent on `ns` with `type`, in order.
    std::vector<QJsonObject> sent(const QString& ns, const char* type) const {
        std::vector<QJsonObject> out;
        for (const CastMessage& m : received) {
            if (m.ns == ns && m.json().value("type").toString() == QLatin1String(type))
                out.push_back(m.json());
        }
        return out;
    }
    std::vector<CastMessage> to(const QString& destination) const {
        std::vector<CastMessage> out;
        for (const CastMessage& m : received) {
            if (m.destination == destination)
                out.push_back(m);
        }
        return out;
    }

    // The source defaults to the platform receiver; whatever the application says has to pass
    // transportId instead.
    void send(const QString& ns, const QJsonObject& json, const QString& source = CastChannel::kReceiver) {
        if (socket)
            socket->write(CastFrames::encode(
                {source, CastChannel::kSender, ns, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact))}));
    }
    // A media status as the application says it, with the request it answers (0: none).
    void mediaStatus(const QString& playerState, double currentTime, int requestId = 0,
                     std::optional<QString> idleReason = std::nullopt) {
        QJsonObject entry{{"mediaSessionId", mediaSessionId},
                          {"playerState", playerState},
                          {"currentTime", currentTime},
                          {"media", QJsonObject{{"duration", duration}}}};
        if (idleReason)
            entry.insert("idleReason", *idleReason);
        // The status is a list even for a single entry. The request id is added just when it is
        // not zero, so an unasked status carries none.
        QJsonObject json{{"type", "MEDIA_STATUS"}, {"status", QJsonArray{entry}}};
        if (requestId)
            json.insert("requestId", requestId);
        send(ChromecastSession::kMediaNs, json, transportId);
    }
    void receiverStatus(bool withApp, int requestId = 0, std::optional<QJsonObject> volume = std::nullopt) {
        // Without the application the list is sent empty, which is how a sender learns that its
        // application is gone.
        QJsonArray apps;
        if (withApp)
            apps.append(QJsonObject{{"appId", ChromecastSession::kMediaApp},
                                    {"sessionId", sessionId},
                                    {"transportId", transportId}});
        QJsonObject status{{"applications", apps}};
        if (volume)
            status.insert("volume", *volume);
        QJsonObject json{{"type", "RECEIVER_STATUS"}, {"status", status}};
        if (requestId)
            json.insert("requestId", requestId);
        send(ChromecastSession::kReceiverNs, json);
    }

private:
    void accept(QSslSocket* accepted) {
        socket = accepted;
        QObject::connect(accepted, &QIODevice::readyRead, accepted, [this, accepted] {
            // One read may hold several frames or part of one; the reader keeps the rest until
            // more bytes arrive, so this list can also be empty.
            std::vector<CastMessage> out;
            m_reader.feed(accepted->readAll(), out);
            for (const CastMessage& message : out) {
                received.push_back(message);
                answer(message);
            }
        });
    }

    // Replies echo the request id so the sender can match them. Types without a branch, such as
    // CONNECT and SET_VOLUME, are recorded and left unanswered.
    void answer(const CastMessage& message) {
        const QJsonObject json = message.json();
        const QString type = json.value("type").toString();
        const int request = json.value("requestId").toInt();
        if (message.ns == CastHeartbeat::kHeartbeatNs && type == "PING" && answersPings) {
            send(CastHeartbeat::kHeartbeatNs, QJsonObject{{"type", "PONG"}}, message.source);
        } else if (message.ns == ChromecastSession::kReceiverNs && type == "LAUNCH") {
            if (launch == Launch::refuses)
                send(ChromecastSession::kReceiverNs, QJsonObject{{"type", "LAUNCH_ERROR"}, {"requestId", request}});
            else if (launch == Launch::starts)
                receiverStatus(true, request);
        } else if (message.ns == ChromecastSession::kReceiverNs && type == "STOP") {
            receiverStatus(false, request);
        } else if (message.ns == ChromecastSession::kMediaNs && type == "LOAD") {
            if (loadFails) {
                send(ChromecastSession::kMediaNs, QJsonObject{{"type", "LOAD_FAILED"}, {"requestId", request}},
                     transportId);
                // Returns before the place and playing state are touched, so a failed load leaves
                // them as they were.
                return;
            }
            // Later statuses repeat this place until a seek or another load; it does not advance
            // while playing.
            m_position = json.value("currentTime").toDouble();
            m_playing = json.value("autoplay").toBool();
            mediaStatus(m_playing ? "PLAYING" : "PAUSED", m_position, request);
        } else if (message.ns == ChromecastSession::kMediaNs && (type == "PLAY" || type == "PAUSE")) {
            m_playing = type == "PLAY";
            mediaStatus(m_playing ? "PLAYING" : "PAUSED", m_position, request);
        } else if (message.ns == ChromecastSession::kMediaNs && type == "SEEK") {
            m_position = json.value("currentTime").toDouble();
            mediaStatus(m_playing ? "PLAYING" : "PAUSED", m_position, request);
        } else if (message.ns == ChromecastSession::kMediaNs && type == "GET_STATUS") {
            mediaStatus(m_playing ? "PLAYING" : "PAUSED", m_position, request);
        }
    }

    RawTlsServer m_server;
    CastFrameReader m_reader;
    double m_position = 0;
    bool m_playing = false;
};

} // namespace parvolan::test
