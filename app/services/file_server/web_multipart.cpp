#include "app/services/file_server/web_multipart.h"

#include <algorithm>

namespace parvolan {

namespace {

constexpr qsizetype kHeadLimit = 16 * 1024;
constexpr qsizetype kPieceSize = 256 * 1024;

} // namespace

std::optional<QByteArray> WebMultipartReader::boundaryOf(const QByteArray& contentType) {
    if (!contentType.toLower().contains("multipart/form-data"))
        return std::nullopt;
    for (QByteArray parameter : contentType.split(';')) {
        parameter = parameter.trimmed();
        if (!parameter.toLower().startsWith("boundary="))
            continue;
        QByteArray value = parameter.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (value.isEmpty() || value.size() > 70)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

WebMultipartReader::WebMultipartReader(WebBodyPieces pieces, QByteArray boundary)
    : m_pieces(std::move(pieces))
    , m_delimiter("\r\n--" + boundary)
    // The first delimiter has no line break before it: one is added so every delimiter looks alike.
    , m_buffer("\r\n") {}

Task<bool> WebMultipartReader::fill() {
    if (m_bodyEnded)
        co_return false;
    const std::optional<QByteArray> piece = co_await m_pieces(kPieceSize);
    if (!piece) {
        m_bodyEnded = true;
        co_return false;
    }
    // Most reads find the buffer empty or holding a few bytes of a possible delimiter.
    if (m_buffer.isEmpty())
        m_buffer = std::move(*piece);
    else
        m_buffer += *piece;
    co_return true;
}

Task<std::optional<WebFormPart>> WebMultipartReader::nextPart() {
    if (m_finished)
        co_return std::nullopt;
    if (m_inPart) {
        while (true) {
            const std::optional<QByteArray> rest = co_await readPiece();
            if (!rest)
                break;
        }
    } else if (!m_started) {
        // Before the first part: anything up to the first delimiter is a preamble.
        qsizetype at = m_buffer.indexOf(m_delimiter);
        while (at < 0) {
            if (m_buffer.size() > kHeadLimit)
                throw MalformedMultipart();
            if (!co_await fill())
                throw MalformedMultipart();
            at = m_buffer.indexOf(m_delimiter);
        }
        m_buffer.remove(0, at + m_delimiter.size());
        m_started = true;
    }
    // Right after a delimiter: "--" ends the body, a line break starts a part's head.
    while (m_buffer.size() < 2) {
        if (!co_await fill())
            throw MalformedMultipart();
    }
    if (m_buffer.startsWith("--")) {
        m_finished = true;
        co_return std::nullopt;
    }
    qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    while (headEnd < 0) {
        if (m_buffer.size() > kHeadLimit || !co_await fill())
            throw MalformedMultipart();
        headEnd = m_buffer.indexOf("\r\n\r\n");
    }
    if (!m_buffer.startsWith("\r\n") && !m_buffer.startsWith(" ") && !m_buffer.startsWith("\t"))
        throw MalformedMultipart();
    const QByteArray head = m_buffer.left(headEnd);
    m_buffer.remove(0, headEnd + 4);
    WebFormPart part;
    bool named = false;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype colon = trimmed.indexOf(':');
        if (colon < 0 || trimmed.left(colon).trimmed().toLower() != "content-disposition")
            continue;
        const QByteArray value = trimmed.mid(colon + 1);
        if (const auto name = dispositionParameter(value, "name")) {
            part.name = *name;
            named = true;
        }
        part.fileName = dispositionParameter(value, "filename");
    }
    if (!named)
        throw MalformedMultipart();
    m_inPart = true;
    co_return part;
}

Task<std::optional<QByteArray>> WebMultipartReader::readPiece() {
    if (!m_inPart)
        co_return std::nullopt;
    while (true) {
        const qsizetype at = m_buffer.indexOf(m_delimiter);
        if (at == 0) {
            m_buffer.remove(0, m_delimiter.size());
            m_inPart = false;
            co_return std::nullopt;
        }
        if (at > 0) {
            // The delimiter stays in front: the next call ends the part.
            co_return takeFront(at);
        }
        // Keep what could be the start of a delimiter split across two reads.
        const qsizetype safe = m_buffer.size() - (m_delimiter.size() - 1);
        if (safe > 0)
            co_return takeFront(safe);
        // A body that ends inside a part was cut short.
        if (!co_await fill())
            throw MalformedMultipart();
    }
}

// The first `length` bytes of the buffer, handed over without copying them; only the rest is.
QByteArray WebMultipartReader::takeFront(qsizetype length) {
    QByteArray front = std::move(m_buffer);
    m_buffer = front.mid(length);
    front.truncate(length);
    return front;
}

Task<std::optional<QByteArray>> WebMultipartReader::readAll(qsizetype limit) {
    if (!m_inPart)
        co_return QByteArray();
    // The part is gathered where it ends up: each piece of the body is appended once and the
    // delimiter is looked for in what was added (with the few bytes before it that could start
    // one), instead of joining every piece to a carried tail first and copying it again.
    QByteArray all = std::move(m_buffer);
    m_buffer = QByteArray();
    const qsizetype overlap = m_delimiter.size() - 1;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = all.indexOf(m_delimiter, from);
        if (at >= 0) {
            m_buffer = all.mid(at + m_delimiter.size());
            m_inPart = false;
            if (at > limit)
                co_return std::nullopt;
            all.truncate(at);
            co_return all;
        }
        // Past the limit even if the delimiter began right at the end: the part is too long.
        // The tail stays, so reading on from here finds the part's end as readPiece would.
        if (all.size() - overlap > limit) {
            m_buffer = all.right(overlap);
            co_return std::nullopt;
        }
        from = std::max<qsizetype>(0, all.size() - overlap);
        const std::optional<QByteArray> piece = co_await m_pieces(kPieceSize);
        if (!piece) {
            m_bodyEnded = true;
            throw MalformedMultipart();
        }
        // A part longer than one piece is likely to run to its limit (an upload's chunk): its
        // room is taken once, not grown and copied over again piece by piece.
        const qsizetype room = all.size() + piece->size();
        if (room > all.capacity())
            all.reserve(std::max(room, limit + kPieceSize + m_delimiter.size()));
        all += *piece;
    }
}

std::optional<QString> WebMultipartReader::dispositionParameter(const QByteArray& header, const QByteArray& key) {
    // Parameters are `; key=value` or `; key="quoted \" value"`; the first field is the type.
    qsizetype i = header.indexOf(';');
    while (i >= 0 && i < header.size()) {
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0)
            return std::nullopt;
        const QByteArray name = header.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            while (i < header.size() && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i];
                ++i;
            }
            ++i; // the closing quote
            i = header.indexOf(';', i);
        } else {
            const qsizetype end = header.indexOf(';', i);
            value = header.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end;
        }
        if (name == key)
            return QString::fromUtf8(value);
        if (i < 0)
            break;
    }
    return std::nullopt;
}

} // namespace parvolan
