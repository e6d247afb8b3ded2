#pragma once

#include "app/core/async/task.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace parvolan {

// What a feature that carries files to a device that joined this server offers the hub: such a
// device cannot be called, so the files are offered for it to fetch. The hub sends to such
// devices through the registered feature that is one.
class PeerFileOffers {
public:
    struct Sent {
        int saved = 0;
        int offered = 0;
    };

    virtual ~PeerFileOffers() = default;
    // Offers `paths` to the device of the session under `token` and waits until it fetched them.
    // `offering` is told the names the device sees; `stopped` is asked now and then, and true
    // stops the offer.
    virtual Task<Sent> offerFiles(QString token, QStringList paths, std::function<bool()> stopped,
                                  std::function<void(qint64, qint64)> onProgress,
                                  std::function<void(QStringList)> offering) = 0;
};

} // namespace parvolan
