#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>

namespace parvolan {

// "image://remote-thumbs/<fingerprint>/<path on the device>": the picture a connected device
// makes of one of its files, through the shared remote thumbnail cache. Requests come on the
// image reader's thread and are carried to the interface thread, where the cache lives.
class VelkRemoteThumbs : public QQuickAsyncImageProvider {
public:
    static inline const QString kProvider = QStringLiteral("remote-thumbs");

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

} // namespace parvolan
