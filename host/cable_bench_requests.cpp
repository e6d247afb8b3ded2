/*
 * Turns two session-bus signals, each carrying one string, into calls of the functions handed in
 * at construction, after reading a size and an optional word out of the text.
 */
#include "host/cable_bench_requests.h"

#include <algorithm>

namespace parvolan::cable {

CableBenchRequests::CableBenchRequests(QDBusConnection bus, CableBench cable, FileBench file)
    : m_bus(std::move(bus)), m_cable(std::move(cable)), m_file(std::move(file)) {
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("CableBench"), this, SLOT(cableBench(QString)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("FileBench"), this, SLOT(fileBench(QString)));
}

int CableBenchRequests::sizeOf(const QString& text) {
    bool whole = false;
    const qlonglong mb = text.toLongLong(&whole, 10);
    if (!whole)
        return 500;
    // Clamped while still 64 bits wide, so the narrowing to int cannot overflow: "0" gives 1 and
    // "9999" gives 4096.
    return int(std::clamp<qlonglong>(mb, 1, 4096));
}

std::pair<int, QString> CableBenchRequests::fileBenchOf(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char(' '))
        ++start;
    // Leading blanks are skipped, then the first blank ends the number: " 200 abc" gives 200 and
    // "abc". Further blanks stay in the word.
    const qsizetype blank = text.indexOf(QLatin1Char(' '), start);
    const QString first = blank < 0 ? text.mid(start) : text.mid(start, blank - start);
    const QString second = blank < 0 ? QString() : text.mid(blank + 1);
    return {first.isEmpty() ? 500 : sizeOf(first), second};
}

void CableBenchRequests::cableBench(const QString& text) {
    if (m_cable)
        m_cable(sizeOf(text));
}

void CableBenchRequests::fileBench(const QString& text) {
    if (!m_file)
        return;
    auto [mb, only] = fileBenchOf(text);
    m_file(mb, only);
}

} // namespace parvolan::cable
