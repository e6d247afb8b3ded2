#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace parvolan::cable {

// Speed tests another program of this user asks for on the session bus, with the signals
// "CableBench" (the number of MiB) and "FileBench" (the number of MiB, then optionally a blank
// and the platform word) of the interface "app.kemtal.parvolan". The session bus is this user's
// own, so no other account can start a test.
class CableBenchRequests : public QObject {
    Q_OBJECT
public:
    static inline const QString kInterface = QStringLiteral("app.kemtal.parvolan");
    static inline const QString kPath = QStringLiteral("/app/kemtal/parvolan");

    using CableBench = std::function<void(int mb)>;
    using FileBench = std::function<void(int mb, QString only)>;

    CableBenchRequests(QDBusConnection bus, CableBench cable, FileBench file);

    // The size a request asks for: a whole decimal number, 500 when there is none, kept within
    // 1 to 4,096 MiB.
    static int sizeOf(const QString& text);
    // The file bench's size and platform word ("" for every device).
    static std::pair<int, QString> fileBenchOf(const QString& text);

private slots:
    void cableBench(const QString& text);
    void fileBench(const QString& text);

private:
    QDBusConnection m_bus;
    const CableBench m_cable;
    const FileBench m_file;
};

} // namespace parvolan::cable
