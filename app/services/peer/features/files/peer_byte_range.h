#pragma once

#include "app/core/http/http_file.h"

#include <QByteArray>

namespace parvolan {

// The one range a peer's "range" header asks of a file of `length` bytes. Unlike browsers,
// peers send exactly one range; anything not of the form "bytes=A-B", "bytes=A-" or
// "bytes=-N" (another unit, several ranges, a last byte below the first) asks for the whole
// file, as a header that cannot be read is ignored.
http::RangeRequest peerByteRange(const QByteArray& header, qint64 length);

} // namespace parvolan
