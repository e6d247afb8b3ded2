#pragma once

#include <QPointer>

namespace parvolan {

class NotificationTaps;

// Where the host's desktop notifications reach the interface: every tap on one of this
// program's notifications comes on "parvolan/notifications" as "tap" with the action chosen
// ("actionId", empty for a click on the notification itself) and the notification's
// "payload", and goes to the taps dispatcher. Listens from construction to destruction.
class NotificationTapsChannel {
public:
    explicit NotificationTapsChannel(NotificationTaps& taps);
    ~NotificationTapsChannel();
    NotificationTapsChannel(const NotificationTapsChannel&) = delete;
    NotificationTapsChannel& operator=(const NotificationTapsChannel&) = delete;
};

} // namespace parvolan
