#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

namespace http {
class Server;
class Request;
class Response;
} // namespace http

// The device refused a range that starts past the end of its file.
class RangeNotSatisfiable : public std::runtime_error {
public:
    // `size` is the file's, or -1 when the device did not say it.
    explicit RangeNotSatisfiable(qint64 size)
        : std::runtime_error("Range not satisfiable")
        , m_size(size) {}
    qint64 size() const { return m_size; }

private:
    qint64 m_size;
};

// What a connected device answers to a ranged read of one of its files.
struct RemoteRange {
    qint64 first = 0; // the bytes it serves, inclusive
    qint64 last = -1;
    qint64 total = 0; // the file's size
    // The next piece of the body, or none at its end; throws when the device stops midway.
    std::function<Task<std::optional<QByteArray>>()> next;
};

// How the proxy reads a device's file: from `first` to `last` (open-ended without it). Throws
// RangeNotSatisfiable, or anything else when the device cannot be reached or refuses.
using RemoteRangeReader = std::function<Task<RemoteRange>(QString path, qint64 first, std::optional<qint64> last)>;

// A small HTTP server on this computer's loopback address that serves a connected device's
// files to local players by URL, forwarding each byte range to the device. A URL carries the
// file's random source id; nothing else opens it, and no other machine may connect.
class PeerStreamProxy {
public:
    struct Added {
        QString id;
        QUrl url;
    };

    // Listens on the loopback address; tests may name another to see outside callers refused.
    explicit PeerStreamProxy(QHostAddress listenOn = QHostAddress(QHostAddress::LocalHost));
    ~PeerStreamProxy();
    PeerStreamProxy(const PeerStreamProxy&) = delete;
    PeerStreamProxy& operator=(const PeerStreamProxy&) = delete;


    // Starts the server when needed (throws when it cannot listen) and registers the file.
    Task<Added> add(RemoteRangeReader reader, QString remotePath, QString name, qint64 size);
    // The source's URL answers 404 from now on.
    void remove(const QString& id);
    bool has(const QString& id) const;
    std::optional<quint16> port() const;

    struct Source;

private:
    Task<void> serve(http::Request& request, http::Response& response);
    std::shared_ptr<Source> find(const QString& id) const;

    QHostAddress m_listenOn;
    std::unique_ptr<http::Server> m_server;
    QHash<QString, std::shared_ptr<Source>> m_sources;
};

} // namespace parvolan
