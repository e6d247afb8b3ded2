/*
 * Turns raw requests into values that routes can use: body text, a JSON object, a file on disk, or
 * names read from headers. Small bodies pass through readWebBody, which bounds the bytes, and
 * decodeWebBody, which applies the charset; readWebJsonObject adds the character limit and the
 * parse, and reports those failures as a fault instead of throwing. Large bodies take another
 * path, writeWebBody, which never holds the whole body and writes it batch by batch on a worker.
 */
#include "app/services/file_server/web_request.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace parvolan {

namespace {

// Gives the charset in lower case without quotes, or nothing when none is named: "text/plain;
// Charset=\"UTF-8\"" gives "utf-8". The first one named wins.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset="))
            return item.mid(8).trimmed().toLower().replace('"', QByteArray());
    }
    return {};
}

bool isAddressLiteral(const QString& text) {
    QHostAddress address;
    return address.setAddress(text);
}

} // namespace

// A missing charset, and one not listed here, are both read as UTF-8.
QString decodeWebBody(const QByteArray& bytes, const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType);
    if (charset == "iso-8859-1" || charset == "latin1")
        return QString::fromLatin1(bytes);
    if (charset == "us-ascii") {
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) > 0x7F)
                throw WebBodyFormatError();
        }
        return QString::fromLatin1(bytes);
    }
    // Stateless makes a character cut off at the end of the body an error; otherwise the decoder
    // would hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: decode() returns a lazy object, and turning it into a string is
    // what runs the decoder, so hasError() means something only afterwards.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw WebBodyFormatError();
    return text;
}

Task<std::optional<QString>> readWebBody(http::Request& request, qsizetype maxBytes) {
    bool declared = false;
    // A header that is absent or no number leaves declared false, and the count below decides
    // alone.
    const qint64 length = request.header("content-length").trimmed().toLongLong(&declared);
    if (declared && length > maxBytes)
        co_return std::nullopt;
    QByteArray body;
    while (auto chunk = co_await request.readChunk(64 * 1024, std::chrono::seconds(30))) {
        // Tested before the piece is added, so body never grows past maxBytes.
        if (body.size() + chunk->size() > maxBytes)
            co_return std::nullopt; // the connection closes rather than read the rest
        body += *chunk;
    }
    co_return decodeWebBody(body, request.header("content-type"));
}

// The order matters because browsers name each other: Edge and Opera also send "Chrome/", and
// Chrome also sends "Safari/".
QString webBrowserName(const QString& ua) {
    if (ua.contains(u"Edg/"))
        return QStringLiteral("Edge");
    if (ua.contains(u"Opera/") || ua.contains(u"OPR/"))
        return QStringLiteral("Opera");
    if (ua.contains(u"Chrome/"))
        return QStringLiteral("Chrome");
    if (ua.contains(u"Firefox/"))
        return QStringLiteral("Firefox");
    if (ua.contains(u"Safari/") && !ua.contains(u"Chrome"))
        return QStringLiteral("Safari");
    if (ua.contains(u"MSIE") || ua.contains(u"Trident/"))
        return QStringLiteral("Internet Explorer");
    return QStringLiteral("Unknown Browser");
}

// Special cases stand before general ones: an iPhone says "like Mac OS X", and Android and Ubuntu
// also say "Linux".
QString webOsName(const QString& ua) {
    if (ua.contains(u"Windows NT 10.0"))
        return QStringLiteral("Windows 10/11");
    if (ua.contains(u"Windows NT 6.3"))
        return QStringLiteral("Windows 8.1");
    if (ua.contains(u"Windows NT 6.2"))
        return QStringLiteral("Windows 8");
    if (ua.contains(u"Windows NT 6.1"))
        return QStringLiteral("Windows 7");
    if (ua.contains(u"Windows"))
        return QStringLiteral("Windows");
    if (ua.contains(u"iPhone") || ua.contains(u"iPad")) {
        // "CPU iPhone OS 17_4 like Mac OS X" gives "iOS 17.4".
        static const QRegularExpression version(QStringLiteral(R"(OS (\d+)[_\.](\d+))"));
        const auto match = version.match(ua);
        return match.hasMatch() ? QStringLiteral("iOS %1.%2").arg(match.captured(1), match.captured(2))
                                : QStringLiteral("iOS");
    }
    if (ua.contains(u"Mac OS X")) {
        static const QRegularExpression version(QStringLiteral(R"(Mac OS X (\d+)[_\.](\d+))"));
        const auto match = version.match(ua);
        if (!match.hasMatch())
            return QStringLiteral("macOS");
        const int major = match.captured(1).toInt();
        const int minor = match.captured(2).toInt();
        // Browsers on macOS 11 and later commonly still report 10_15, so that value cannot tell
        // them apart.
        if (major == 10 && minor >= 15)
            return QStringLiteral("macOS 11+");
        if (major == 10 && minor == 14)
            return QStringLiteral("macOS 10.14 Mojave");
        if (major == 10 && minor == 13)
            return QStringLiteral("macOS 10.13 High Sierra");
        if (major == 10 && minor == 12)
            return QStringLiteral("macOS 10.12 Sierra");
        return QStringLiteral("macOS %1.%2").arg(match.captured(1), match.captured(2));
    }
    if (ua.contains(u"Android")) {
        // The minor number is optional, and a zero is dropped: "Android 8.1.0" gives "Android
        // 8.1", "Android 9.0" gives "Android 9".
        static const QRegularExpression version(QStringLiteral(R"(Android[/ ](\d+)(?:\.(\d+))?)"));
        const auto match = version.match(ua);
        if (!match.hasMatch())
            return QStringLiteral("Android");
        const QString minor = match.captured(2);
        if (minor.isEmpty() || minor == u"0")
            return QStringLiteral("Android %1").arg(match.captured(1));
        return QStringLiteral("Android %1.%2").arg(match.captured(1), minor);
    }
    if (ua.contains(u"CrOS"))
        return QStringLiteral("Chrome OS");
    if (ua.contains(u"Ubuntu"))
        return QStringLiteral("Ubuntu");
    if (ua.contains(u"Linux"))
        return QStringLiteral("Linux");
    return QStringLiteral("Unknown OS");
}

bool webHostIsThisDevice(const std::optional<QString>& rawHost, const QSet<QString>& names) {
    if (!rawHost)
        return true;
    const QString host = rawHost->trimmed().toLower();
    if (host.isEmpty())
        return true;
    static const QRegularExpression portSuffix(QStringLiteral(R"(^:\d{1,5}$)"));
    // An IPv6 literal with brackets: "[::1]:8080" leaves ":8080" as the rest and "::1" as the
    // address. Anything but a port after the bracket refuses the host.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !portSuffix.match(rest).hasMatch())
            return false;
        return isAddressLiteral(host.mid(1, close - 1));
    }
    // Several colons without brackets can only be a bare IPv6 address, so no port is split off.
    if (host.count(u':') > 1)
        return isAddressLiteral(host);
    QString name = host;
    const qsizetype colon = host.indexOf(u':');
    if (colon >= 0) {
        // "box:8080" gives the name "box". ":8080" has no name and is refused, as is a port that
        // is not one to five digits.
        if (colon == 0 || !portSuffix.match(host.mid(colon)).hasMatch())
            return false;
        name = host.left(colon);
    }
    if (name == u"localhost" || isAddressLiteral(name))
        return true;
    for (const QString& own : names) {
        if (own.trimmed().toLower() == name)
            return true;
    }
    return false;
}

Task<WebJsonRead> readWebJsonObject(http::Request& request, qsizetype characters) {
    WebJsonRead read;
    std::optional<QString> text;
    try {
        // UTF-8 takes at most four bytes a character: no allowed body is cut short by the byte
        // bound, and the character count decides.
        text = co_await readWebBody(request, characters * 4);
    } catch (const WebBodyFormatError& e) {
        read.fault = WebJsonFault::unreadable;
        read.detail = QString::fromUtf8(e.what());
        co_return read;
    }
    // Both limits end in the same fault. size() counts UTF-16 units, so an emoji counts as two
    // characters.
    if (!text || text->size() > characters) {
        read.fault = WebJsonFault::tooLarge;
        co_return read;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        read.fault = WebJsonFault::notAnObject;
        // Valid JSON of another shape, such as an array, has no parser message, so it gets a
        // sentence of its own.
        read.detail = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("Expected a JSON object");
        co_return read;
    }
    read.object = document.object();
    co_return read;
}

namespace {

// Pieces of a body are gathered to this size before a worker writes them.
constexpr qsizetype kBodyBatch = 4 * 1024 * 1024;

// write() may take only part of the bytes, so the rest is offered again until all are written. An
// interrupted call is repeated.
void writeAllTo(int fd, const QByteArray& bytes, const QString& path, const QString& failure) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        // errno is set only by a negative result; a write that takes nothing is reported as a full
        // disk.
        if (wrote <= 0)
            throw FileSystemException(failure, path, wrote < 0 ? errno : ENOSPC);
        done += wrote;
    }
}

} // namespace

Task<void> writeWebBody(http::Request& request, WebBodyFile& into, std::chrono::milliseconds silence) {
    QByteArray batch;
    qint64 received = 0;
    for (;;) {
        const std::optional<QByteArray> piece = co_await request.readChunk(1024 * 1024, silence);
        if (piece) {
            received += piece->size();
            // Told before the piece joins the batch, with the total so far, so a refusal comes
            // before these bytes are written.
            if (into.room)
                co_await into.room->arrived(received);
            batch += *piece;
        }
        // A full batch is written, and so is whatever is left when the body ends. An empty body
        // writes nothing.
        if (!batch.isEmpty() && (!piece || batch.size() >= kBodyBatch)) {
            auto write = [fd = into.fd, bytes = std::move(batch), path = into.path, failure = into.failure] {
                writeAllTo(fd, bytes, path, failure);
            };
            // Awaited before the next read: the batches land in order, and a fast sender cannot
            // pile up data in memory.
            co_await inWorker(std::move(write));
            // The bytes were moved into the write, so the batch is given a known empty value
            // again.
            batch = QByteArray();
        }
        if (!piece)
            break;
    }
}

} // namespace parvolan
