#pragma once

// What a cast receiver's JSON messages say, read apart from the session that acts on them. Every
// field comes from the receiver and may be missing, of any type or of any size.

#include "app/services/cast/cast_target.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace parvolan::chromecast {

// The id of the default media application receivers play a media address with.
inline const QString kMediaApp = QStringLiteral("CC1AD845");

// A whole number of a message (a request id, a media session id); none for anything else, a
// fraction, or a number larger than a double counts exactly.
std::optional<qint64> integerIn(const QJsonValue& value);

// The launched media application in a receiver status: its entry, when the status lists it with
// a transport to talk to.
std::optional<QJsonObject> mediaAppIn(const QJsonObject& json);

struct ReceiverReading {
    // The status shown so far with the receiver's volume and mute applied.
    CastStatus status;
    // The receiver's applications no longer hold our session: someone else took it over.
    bool takenOver = false;
};

// A RECEIVER_STATUS message against the status shown so far; none for any other message.
// `sessionId` is our application's session, `launched` whether it runs yet.
std::optional<ReceiverReading> readReceiverStatus(const QJsonObject& json, const CastStatus& shown,
                                                  const std::optional<QString>& sessionId, bool launched);

struct MediaReading {
    std::optional<qint64> mediaSessionId;
    // The status shown so far with the media's place, length and state applied.
    CastStatus status;
    // The media stopped on an error of the receiver's.
    bool failed = false;
    // The media went idle for good (finished, stopped, failed): the session is over.
    bool ends = false;
};

// A MEDIA_STATUS message against the status shown so far; none for any other message or one
// without a media entry.
std::optional<MediaReading> readMediaStatus(const QJsonObject& json, const CastStatus& shown);

} // namespace parvolan::chromecast
