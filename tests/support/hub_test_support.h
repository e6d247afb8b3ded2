#pragma once

// Helpers the hub tests share: a free port for a beacon, and the notes two programs on two
// virtual hosts leave each other in the folder the lan scripts give them.

#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdio>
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
    // Written aside and renamed, so the other side never reads a note that is still empty.
    const QString path = lanNotes() + QLatin1Char('/') + name;
    QFile file(path + QStringLiteral(".writing"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    // rename(2) replaces an older note of the same name in one step.
    ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".writing")).constData(),
                          QFile::encodeName(path).constData()),
              0);
}
inline std::optional<QString> readNote(const QString& name) {
    QFile file(lanNotes() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace parvolan::test
