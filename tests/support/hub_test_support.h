#pragma once

// Helpers the hub tests share: a free port for a beacon, and the notes two programs on two
// virtual hosts leave each other in the folder the lan scripts give them.

#include "tests/support/lan_notes.h"

#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <optional>

namespace parvolan::test {

inline quint16 freeUdpPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

inline QString lanNotes() {
    return QString::fromLocal8Bit(qgetenv("PARVOLAN_LAN_DIR"));
}

inline void leaveNote(const QString& name, const QString& text = {}) {
    ASSERT_TRUE(writeNote(lanNotes(), name, text)) << name.toStdString();
}
inline std::optional<QString> readNote(const QString& name) {
    return noteIn(lanNotes(), name);
}

} // namespace parvolan::test
