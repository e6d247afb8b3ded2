#pragma once

#include "app/services/peer/common/owner_desk.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// One file a device offers to send: its name as offered and its announced length.
struct InboxItem {
    QString name;
    qint64 size = 0;
};

// The owner's answer to an offer of files.
enum class InboxDecision { accept, acceptAlways, decline };

// The owner's question about files `device` offers, open until `deadline`; unanswered by default.
OwnerQuestion filesQuestion(QString device, const QList<InboxItem>& items, QDateTime deadline);
// The owner's answer to it; nothing when it went unanswered.
std::optional<InboxDecision> inboxDecisionOf(const QVariant& answer);

// Whether a name offered by another device may become a file here: not empty once trimmed, at
// most 200 characters and 230 bytes in UTF-8, not hidden, without slashes, control characters
// or text-direction controls, and not a device name other systems reserve.
bool inboxNameOk(const QString& name);

// Whether a text is a part id: 16 to 64 lower-case hexadecimal characters.
bool isBondId(const QString& text);

} // namespace parvolan
