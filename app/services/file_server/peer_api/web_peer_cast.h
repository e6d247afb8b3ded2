#pragma once

// Casting a file of the storage root from the browser application: the receivers found and the
// own devices that take casts, starting a cast, steering it, and its state. Only casts of files
// inside the root are shown or steered: a browser learns nothing of other casts.

#include "app/core/async/task.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

class CastService;

// A browser's JSON body that cannot be read, or a field of the wrong type.
class WebPeerBadRequest : public std::runtime_error {
public:
    WebPeerBadRequest() : std::runtime_error("Invalid request") {}
};

// A route's answer: its status and JSON body.
struct WebPeerCastAnswer {
    int status = 200;
    QJsonObject body;
};

class WebPeerCast {
public:
    // Checks a browser's root-relative file path and gives the disk path. Throws FileSystemException.
    using FileCheck = std::function<Task<QString>(QString value)>;

    WebPeerCast(CastService& cast, QString root, FileCheck checkedFile);

    // GET "/cast/targets": starts a short look for receivers and lists what is known now.
    WebPeerCastAnswer targets();
    // GET "/cast/state".
    QJsonObject state() const;
    // POST "/cast/start" {"target", "path", "mode", "at"}.
    Task<WebPeerCastAnswer> start(QJsonObject body);
    // POST "/cast/control" {"do", "at", "muted"}.
    Task<WebPeerCastAnswer> control(QJsonObject body);

private:
    bool insideRoot(const QString& path) const;
    QString rootRelative(const QString& path) const;

    CastService& m_cast;
    QString m_root;
    FileCheck m_checkedFile;
};

} // namespace parvolan
