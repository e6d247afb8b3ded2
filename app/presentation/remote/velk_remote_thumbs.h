#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>

#include <optional>

namespace parvolan {

// "image://remote-thumbs/<fingerprint>/<path on the device>?<size>:<modified ms>": the picture
// a connected device makes of one of its files, through the shared remote thumbnail cache,
// which keys it by the file's size and time too, so a file changed on the device is pictured
// anew. Requests come on the image reader's thread and are carried to the interface thread,
// where the cache lives.
class VelkRemoteThumbs : public QQuickAsyncImageProvider {
public:
    static inline const QString kProvider = QStringLiteral("remote-thumbs");

    struct Request {
        QString fingerprint;
        QString path;
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    // The id of a picture's address (after "image://remote-thumbs/"), and back; nothing for an
    // id that names no path.
    static QString idOf(const Request& request);
    static std::optional<Request> requestOf(const QString& id);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

} // namespace parvolan
