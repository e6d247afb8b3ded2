#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace parvolan {

// A read of a file that this device offered to the reading device (the hosted offers keep
// them). The file route refuses the read once the offer is stopped, ends it at its next piece
// when the offer stops meanwhile, and tells it how far the file got.
class OfferedFileRead {
public:
    virtual ~OfferedFileRead() = default;
    virtual bool stopped() const = 0;
    // The file's bytes delivered so far reach `bytes` (a read from one place onwards).
    virtual void reached(qint64 bytes) = 0;
    // `bytes` more of the file went out (one of the ranged reads of a stripe).
    virtual void added(qint64 bytes) = 0;
};

// The files this device offers to devices that joined it, as the file route reads them: the
// hosted offers keep them, and the remote files feature reaches them only through this.
class OfferedReads {
public:
    virtual ~OfferedReads() = default;
    // The offered read of the file at the absolute `path` for the session under `token`, held
    // while the read runs; null when no offer holds the file.
    virtual std::shared_ptr<OfferedFileRead> readOf(const QString& token, const QString& path) = 0;
};

} // namespace parvolan
