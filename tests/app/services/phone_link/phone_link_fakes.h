/*
 * Stands in for both sides of a notice link and for the desktop's alerts, so a test can drive a
 * hub with no device, host or window system. Messages a test feeds in arrive as signals:
 * `textReceived` for the device's frames and `event` for the host's reports. What comes back is
 * recorded in public lists (`sent`, `calls`, `lines`) in the order it happened. Public switches
 * such as `refuse`, `failing` and `holdAllowed` make a send or host call fail or wait, and take
 * effect on the next call made.
 */
#pragma once

#include "app/services/peer/common/message_channel.h"
#include "app/services/phone_link/notice_hub.h"
#include "app/services/phone_link/notice_link_messages.h"
#include "toolkit/completer.h"

#include <QJsonDocument>
#include <QStringList>

#include <stdexcept>

namespace parvolan::test {

// One end of a notice link: what the hub wrote, and frames heard as if from the device.
class FakeNoticeChannel final : public MessageChannel {
public:
    bool sendText(const QString& text) override {
        // A refused message leaves no trace in `sent`, so that list holds exactly what was
        // accepted. Text that is not a JSON object would be kept as an empty object.
        if (closed || refuse)
            return false;
        sent.append(QJsonDocument::fromJson(text.toUtf8()).object());
        return true;
    }
    bool sendBytes(const QByteArray&) override { return false; }
    void close() override {
        if (closed)
            return;
        // Set before the signal goes out, so a slot that calls `close()` again returns early and
        // `ended` is emitted once.
        closed = true;
        emit ended();
    }
    bool isClosed() const override { return closed; }

    // Goes through the real framing, so the listener has to parse text as it would from a socket.
    void hear(const QJsonObject& message) { emit textReceived(notice_link::frame(message)); }
    // The messages of kind `t` the hub wrote.
    QList<QJsonObject> of(const QString& t) const {
        QList<QJsonObject> found;
        for (const QJsonObject& message : sent)
            if (message.value(QStringLiteral("t")).toString() == t)
                found.append(message);
        return found;
    }

    QList<QJsonObject> sent;
    bool closed = false;
    bool refuse = false;
};

// This computer's notices, as a host would report them.
class FakeLinkIO final : public LinkIO {
public:
    Task<QVariant> call(QString method, QVariantMap arguments) override {
        // Recorded before any failure or wait, so a call that throws or is still held is counted
        // too.
        calls.append({method, arguments});
        if (failing.contains(method))
            throw std::runtime_error("the host failed");
        if (method == QLatin1String("allowed") && holdAllowed) {
            // Copied into the coroutine, so the wait does not depend on the optional, which a test
            // may reset meanwhile. The held answer takes the place of the one in `answers`.
            const toolkit::Completer<QVariant> held = *holdAllowed;
            QVariant answer = co_await held;
            co_return answer;
        }
        // A method with no entry gives an invalid QVariant, not an error.
        co_return answers.value(method);
    }
    void post(const QVariantMap& notice) {
        emit event({{QStringLiteral("event"), QStringLiteral("posted")}, {QStringLiteral("notice"), notice}});
    }
    void removed(const QString& key) {
        emit event({{QStringLiteral("event"), QStringLiteral("removed")}, {QStringLiteral("key"), key}});
    }

    QHash<QString, QVariant> answers{{QStringLiteral("allowed"), true}};
    QStringList failing;
    std::optional<toolkit::Completer<QVariant>> holdAllowed;
    QList<std::pair<QString, QVariantMap>> calls;
};

// The desktop's alerts, as lines.
class FakeNoticeAlerts final : public NoticeAlerts {
public:
    void show(const VelkNotice& notice, const QString& deviceName) override {
        // The three values go into one `arg` call, which fills them in a single pass, so a "%1"
        // inside a key is not taken for a placeholder.
        lines.append(QStringLiteral("show %1 %2 on %3").arg(notice.link, notice.key, deviceName));
    }
    void cancel(const QString& linkId, const QString& key) override {
        lines.append(QStringLiteral("cancel %1 %2").arg(linkId, key));
    }
    void clear(const QString& linkId) override { lines.append(QStringLiteral("clear %1").arg(linkId)); }
    void ringing(const QString& linkId, const QString& deviceName, const PhoneCall& call) override {
        lines.append(QStringLiteral("ringing %1 %2 %3").arg(linkId, deviceName, call.who()));
    }
    void ringOff(const QString& linkId) override { lines.append(QStringLiteral("ringOff %1").arg(linkId)); }

    QStringList lines;
};

} // namespace parvolan::test
