#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

namespace parvolan {

// The parts of a ZIP container held in memory (an office document), unpacked a block at a time
// into the caller's hands. A small file can unpack to far more than it holds: every part stops
// at kMaxPartBytes, and all parts together at a bound that grows with the file's own size, so
// a ZIP bomb costs a bounded amount of time and never more memory than one block.
class ZipParts {
public:
    static constexpr qint64 kMaxPartBytes = 33'554'432;
    static constexpr qint64 kMaxTotalBytes = 268'435'456;
    // No office document comes near this ratio of unpacked to packed bytes; a bomb goes far past it.
    static constexpr qint64 kMaxRatio = 200;
    // Anything smaller may unpack this far whatever its ratio.
    static constexpr qint64 kSmallAllowance = 16'777'216;
    static constexpr int kMaxEntries = 5000;

    explicit ZipParts(QByteArray bytes);

    // Whether the bytes open as a ZIP; when not, there are no names and nothing reads.
    bool opened() const { return m_opened; }
    // The entries' names in the archive's order, at most kMaxEntries.
    const QStringList& names() const { return m_names; }
    bool has(const QString& name) const { return m_names.contains(name); }

    // Hands `name`'s unpacked bytes to `sink` a block at a time, until the part ends, `sink`
    // answers false, or a bound is reached. False when there is no such part or its data cannot
    // be read from the start (encrypted, damaged); a part cut short by a bound still counts as read.
    using Sink = std::function<bool(QByteArrayView block)>;
    bool read(const QString& name, const Sink& sink);

    // The unpacked bytes all reads so far have cost.
    qint64 unpacked() const { return m_unpacked; }

private:
    qint64 totalAllowance() const;

    QByteArray m_bytes;
    QStringList m_names;
    bool m_opened = false;
    qint64 m_unpacked = 0;
};

} // namespace parvolan
