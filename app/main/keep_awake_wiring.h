#pragma once

#include <QString>
#include <QStringList>

namespace parvolan {

class DeviceHub;
class FileServerService;
class SoundEngine;

// What the link notification says: the connected devices by name, and the lends of this
// computer's sound, one line each, which take the text's place.
struct LinkNotice {
    QString title;
    QString text;
    bool sound = false;
};
LinkNotice linkNotice(const QStringList& names, const QStringList& soundLines);

// Tells the host, on its background-service channel, why this computer should not go to sleep
// on its own: browser sharing while its web file server runs ("startBackgroundService" with the
// address, "stopBackgroundService" once it stops), and the link notification while devices are
// connected or `sound` lends something ("peerLinkShow" naming them, "peerLinkHide" once neither
// holds). The host decides what each keeps awake. A notification the host did not take is sent
// again at the next change. Without `sound` no lend is shown.
void startKeepAwake(DeviceHub& hub, FileServerService& server, SoundEngine* sound);

} // namespace parvolan
