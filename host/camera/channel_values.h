#pragma once

#include <QVariant>

namespace parvolan::camera {

// The standard codec keeps integers and doubles apart; where a message field must be "an integer"
// only the former count, where it may be "any number" both do.
inline bool isChannelInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

inline bool isChannelNumber(const QVariant& value) {
    return isChannelInteger(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

} // namespace parvolan::camera
