/*
 * Answers queries from public fields and records commands in public lists and a counter, with no
 * network behind it. Only useDirect feeds back into a query, since the host it stores decides
 * hasDirectRoad. Nothing here waits or enforces a limit, so a test plays out a disconnect or a
 * change in the bytes left by setting fields.
 */
#pragma once

// A phone as the direct link sees it: what it announces and moves is set by the test, and every
// request, hold and road change it is handed is recorded.

#include "app/services/peer/features/direct/direct_link.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>

namespace parvolan::test {

class FakeDirectPeer : public DirectPeer {
public:
    // The object's own address: stable for its lifetime and different for two fakes alive at once.
    const void* identity() const override { return this; }
    bool closed() const override { return isClosed; }
    bool hasCableRoad() const override { return cable; }
    bool hasDirectRoad() const override { return directHost.has_value(); }
    bool announces(const QString& word) const override { return words.contains(word); }
    std::optional<QString> platform() const override { return platformWord; }
    std::optional<QString> deviceId() const override { return id; }
    qint64 bytesLeft() const override { return left; }
    qint64 pullBytesLeft() const override { return pulling; }
    // One call lands at the same index of asked, askedWith and limits, then completes without
    // suspending. The limit is recorded, not applied; only the reply to "open" can be varied,
    // through openAnswer.
    Task<QJsonObject> direct(QString action, QJsonObject extra, std::chrono::milliseconds limit) override {
        asked.append(action);
        askedWith.append(extra);
        limits.append(limit);
        const QJsonObject answer = action == QLatin1String("open") ? openAnswer : QJsonObject{{QStringLiteral("ok"), true}};
        co_return answer;
    }
    // An empty host takes the direct road away again, so hasDirectRoad turns false.
    void useDirect(std::optional<QString> host) override { directHost = host; }
    void holdRoads(std::chrono::milliseconds limit) override { holds.append(limit); }
    void releaseRoads() override { ++releases; }

    bool isClosed = false;
    bool cable = false;
    QSet<QString> words{QStringLiteral("direct"), QStringLiteral("stripes")};
    std::optional<QString> platformWord = QStringLiteral("android");
    std::optional<QString> id = QStringLiteral("phone-1");
    qint64 left = 0;
    qint64 pulling = 0;
    QJsonObject openAnswer{{QStringLiteral("ssid"), QStringLiteral("DIRECT-ab")},
                           {QStringLiteral("passphrase"), QStringLiteral("eight ch")},
                           {QStringLiteral("host"), QStringLiteral("192.168.49.1")},
                           {QStringLiteral("frequency"), 5745}};

    std::optional<QString> directHost;
    QStringList asked;
    QList<QJsonObject> askedWith;
    QList<std::chrono::milliseconds> limits;
    QList<std::chrono::milliseconds> holds;
    // Counts every release, also one with no hold before it, so it need not match the size of
    // holds.
    int releases = 0;
};

} // namespace parvolan::test
