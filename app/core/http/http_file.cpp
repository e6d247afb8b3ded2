#include "app/core/http/http_file.h"
#include "app/core/async/task.h"

#include <QFile>

namespace parvolan::http {

namespace {

constexpr qint64 kFilePiece = 256 * 1024;

Task<void> serveFileRange(Request& request, Response& response, QString path, QByteArray contentType,
                          ServeFileOptions options, std::optional<RangeRequest> given) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_await response.send(404, "text/plain; charset=utf-8", "Not Found");
        co_return;
    }
    const qint64 size = file.size();
    const QByteArray rangeHeader = options.ranges && !given ? request.header("range") : QByteArray();
    RangeRequest wanted = given ? *given : parseRange(rangeHeader, size);
    if (wanted.kind == RangeRequest::Kind::Partial && options.openRangePiece > 0 && rangeHeader.trimmed().endsWith('-'))
        wanted.range.last = std::min(wanted.range.last, wanted.range.first + options.openRangePiece - 1);
    // Offered only where a range is honoured: a client that resumes a whole answer would
    // append the file to the part it had.
    if (options.ranges || given)
        response.setHeader("Accept-Ranges", "bytes");
    if (wanted.kind == RangeRequest::Kind::Unsatisfiable) {
        response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        co_await response.send(416, "text/plain; charset=utf-8", QByteArray());
        co_return;
    }
    ByteRange range{0, size - 1};
    if (wanted.kind == RangeRequest::Kind::Partial) {
        range = wanted.range;
        response.setStatus(206);
        response.setHeader("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                                QByteArray::number(range.last) + '/' + QByteArray::number(size));
    } else {
        response.setStatus(200);
    }
    response.setHeader("Content-Type", contentType);
    const qint64 length = size == 0 ? 0 : range.length();
    response.setHeader("Content-Length", QByteArray::number(length));
    if (length == 0 || request.method() == "HEAD") {
        co_await response.end();
        co_return;
    }
    // The kernel's path first (plain connections); what it could not take goes piece by piece.
    const qint64 handed = co_await response.writeFile(file.handle(), range.first, length, options.written);
    qint64 left = length - handed;
    if (left == 0) {
        co_await response.end();
        co_return;
    }
    if (!file.seek(range.first + handed))
        throw std::runtime_error("cannot seek in the file");
    // One buffer for every piece: a fresh allocation this large per piece would come from new
    // pages each time, and faulting them in costs more than the read. The write has let go of
    // its share by the time it returns, so the next read fills the buffer in place.
    QByteArray piece(std::min(left, kFilePiece), Qt::Uninitialized);
    while (left > 0) {
        // Reads come from the page cache in small pieces; each write waits for a slow client.
        piece.resize(std::min(left, kFilePiece));
        const qint64 got = file.read(piece.data(), piece.size());
        if (got <= 0)
            throw std::runtime_error("the file ended early");
        piece.resize(got);
        left -= got;
        co_await response.write(piece);
        if (options.written)
            options.written(got);
    }
    co_await response.end();
}

} // namespace

Task<void> serveFile(Request& request, Response& response, QString path, QByteArray contentType,
                     ServeFileOptions options) {
    co_await serveFileRange(request, response, std::move(path), std::move(contentType), options, std::nullopt);
}

Task<void> serveFile(Request& request, Response& response, QString path, QByteArray contentType,
                     RangeRequest given, std::function<void(qint64 bytes)> written) {
    ServeFileOptions options;
    options.written = std::move(written);
    co_await serveFileRange(request, response, std::move(path), std::move(contentType), options,
                            std::optional<RangeRequest>(given));
}

} // namespace parvolan::http
