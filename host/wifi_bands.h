#pragma once

#include <QList>
#include <QString>

namespace parvolan {

// The 5 GHz channel numbers among `frequencies` (MHz), each once, ascending. A phone opening its
// own network for this computer picks one of them, so only channels the computer can use count.
QList<int> fiveGhzChannels(const QList<int>& frequencies);

// The frequencies (MHz) the Wi-Fi interface `name` may transmit on, read from the kernel's
// wireless interface (nl80211); disabled ones are left out. Empty when the interface or the
// kernel's answer is missing. Returns at once.
QList<int> wirelessFrequencies(const QString& name);

} // namespace parvolan
