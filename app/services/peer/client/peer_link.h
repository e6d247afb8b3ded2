#pragma once

// Reading a pairing link someone pasted or scanned: outside input, so every part is checked
// before a client is made from it.

#include <QString>
#include <QUrl>

#include <optional>

namespace parvolan {

// What a well-formed pairing link says.
struct PeerLink {
    QUrl base;                         // the peer server's road: "https://<host>:<port>/"
    QString fingerprint;               // 64 lower-case hexadecimal characters
    QString code;                      // 64 lower-case hexadecimal characters
    std::optional<QString> name;       // a my-code link's device name, when it carries a usable one
};

// Whether a parsed link is this product's my-code link: https, the host `webHost`, the path
// "/connect/p", no port.
bool isMyCodeLink(const QUrl& link, const QString& webHost);

// The link's parts, or nothing when it is neither an invite link nor a my-code link of `webHost`.
std::optional<PeerLink> readPeerLink(const QString& link, const QString& webHost);

// "https://<host>:<port>/": the form of every road.
QUrl peerRoad(const QString& host, int port);

} // namespace parvolan
