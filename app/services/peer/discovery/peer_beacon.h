#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace parvolan {

// What one device announces on the local network, several times a minute, so that others find
// it without any setup. A plain value: a change makes a new beacon.
struct PeerBeacon {
    static inline const QString kWord = QStringLiteral("parvolan-peer");
    // Datagrams longer than this are dropped unread.
    static constexpr qsizetype kMaxBytes = 1024;
    static constexpr qsizetype kMaxNameLength = 80;
    static constexpr qsizetype kMaxFeatures = 16;

    QString id;   // the sender's device id: 32 lower-case hexadecimal characters
    QString name; // its display name; empty in a goodbye
    QString fp;   // its certificate fingerprint: 64 lower-case hexadecimal characters; empty in a goodbye
    int port = 0; // its peer server's TCP port; 0 in a goodbye
    std::optional<QString> platform;
    QStringList features;

    // A beacon with no name says the device is leaving.
    bool isGoodbye() const { return name.isEmpty(); }

    // The datagram: one JSON object in UTF-8 with the keys "w", "v", "id", "n", "fp", "p", then
    // "pl" and "f" when there is something to say, in that order; with `bye`, only "w", "v",
    // "id" and "bye": true.
    QByteArray encode(bool bye = false) const;

    // The beacon a datagram carries, or nothing when it is not one of ours or breaks any rule
    // of the format; a receiver never needs more than this to drop what it cannot trust.
    static std::optional<PeerBeacon> decode(const QByteArray& bytes);

    // A goodbye carrying only the device id.
    static PeerBeacon goodbye(const QString& id);

    // This device's beacon: its platform word and the feature words its peer server offers.
    static PeerBeacon ofThisDevice(const QString& id, const QString& name, const QString& fingerprint, int port,
                                   const QStringList& features);

    bool operator==(const PeerBeacon& other) const = default;
};

// One device in the nearby list: heard on the network, or given as reachable over the cable.
struct NearbyPeer {
    QString id;
    QString name; // trimmed
    QString fingerprint;
    QString address; // dotted IPv4: the beacon's source, or the cable address the hub gives
    int port = 0;
    QDateTime lastSeen; // local time of its last beacon
    bool cabled = false;
    std::optional<QString> platform;
    QStringList features;

    // Whether anything a listener shows or uses differs; when it was last heard does not count,
    // so a steady stream of the same beacon changes nothing.
    bool operator==(const NearbyPeer& other) const;
};

size_t qHash(const NearbyPeer& peer, size_t seed = 0);

} // namespace parvolan
