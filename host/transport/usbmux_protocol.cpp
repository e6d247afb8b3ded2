/*
 * Speaks usbmuxd's message format over a Unix socket: a header of little-endian 32-bit words, then
 * an XML property list. Outgoing maps pass through toPlist() and encode() to writeMessage();
 * incoming bytes pass through messageLength() and parsePlist() to become maps again. The functions
 * share no state and the socket calls block, so another thread must shut the socket down to
 * interrupt them. After a failed read or write the stream may be in the middle of a message, and
 * the connection has to be given up.
 */
#include "host/transport/usbmux_protocol.h"

#include <plist/plist.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace parvolan::usbmux {

namespace {

// Deeper nesting than any daemon message has is not followed.
constexpr int kMaxDepth = 32;

// Given to root nodes only: freeing a root frees its whole tree, so a child must not be wrapped as
// well.
struct PlistFree {
    void operator()(void* node) const { plist_free(plist_t(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Takes over a string the library allocated and frees it after copying; null gives an empty
// string.
QString takeString(char* text) {
    QString out = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return out;
}

// Copies the tree without taking ownership of it. The root has depth 0, so nodes at depth 32 are
// still converted, while one at 33 becomes an invalid QVariant inside its container. Types not
// listed do the same.
QVariant fromPlist(plist_t node, int depth) {
    if (!node || depth > kMaxDepth)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The explicit quint64 gives the variant the type ULongLong, which the phone cable's
        // number check insists on.
        return QVariant::fromValue<quint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        // By pointer and length: copying it out asserts on a string with a NUL inside.
        std::uint64_t length = 0;
        // The pointer belongs to the node, so the text is copied while the tree is alive.
        const char* value = plist_get_string_ptr(node, &length);
        return value ? QString::fromUtf8(value, qsizetype(length)) : QString();
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* value = plist_get_data_ptr(node, &length);
        return value ? QByteArray(value, qsizetype(length)) : QByteArray();
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i)
            list.append(fromPlist(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            // The iterator has no end flag; a null value marks the end.
            if (!value) {
                std::free(key);
                break;
            }
            map.insert(takeString(key), fromPlist(value, depth + 1));
        }
        std::free(iterator);
        return map;
    }
    default:
        return {};
    }
}

// Returns a new tree the caller must free or attach to a parent. Unlike fromPlist(), one
// unsupported or too deeply nested value fails the whole tree: each level frees what it has built
// and passes null up.
plist_t toPlist(const QVariant& value, int depth) {
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), std::uint64_t(data.size()));
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t node = toPlist(item, depth + 1);
            if (!node) {
                plist_free(array);
                return nullptr;
            }
            // The array now owns the node, so freeing the array on a later failure frees this one
            // too.
            plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        // toMap() returns a new map on each call; the named copy makes begin() and end() belong to
        // the same one.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t node = toPlist(it.value(), depth + 1);
            if (!node) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// Lowest byte first whatever the machine's own order: 300 is 0x012C and becomes 2C 01 00 00.
void putLe(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xff);
}

std::uint32_t getLe(const char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(at[i]);
    return value;
}

// A stream socket may deliver a message in pieces, so it reads on until the count is met. End of
// stream and errors both give false, with the buffer perhaps partly filled; a count of 0 succeeds
// without reading.
bool readExactly(int fd, char* into, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::read(fd, into, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        count -= std::size_t(n);
    }
    return true;
}

QVariantMap base(const char* type) {
    return {{"MessageType", QString::fromLatin1(type)},
            {"ClientVersionString", QStringLiteral("Parvolan")},
            {"ProgName", QStringLiteral("Parvolan")},
            {"kLibUSBMuxVersion", QVariant::fromValue<quint64>(3)}};
}

} // namespace

QByteArray encode(const QVariantMap& message) {
    QByteArray payload;
    if (plist_t root = toPlist(message, 0)) {
        Plist owner(root);
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        if (xml)
            payload = QByteArray(xml, qsizetype(length));
        plist_to_xml_free(xml);
    }
    QByteArray out(qsizetype(kHeaderSize), '\0');
    // The length counts the header as well: with a 16-byte header, 284 bytes of XML give 300.
    putLe(out.data(), std::uint32_t(kHeaderSize + std::size_t(payload.size())));
    putLe(out.data() + 4, 1);
    putLe(out.data() + 8, kPlistType);
    putLe(out.data() + 12, 1);
    return out + payload;
}

// Gives nothing for bad XML or a root that is not a dictionary. The size limit also comes before
// the cast to 32 bits below.
std::optional<QVariantMap> parsePlist(QByteArrayView payload) {
    // XML has no NUL character, and the library's checks stop the program on strings with one.
    if (payload.isEmpty() || std::size_t(payload.size()) >= kMaxLength || payload.contains('\0'))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(payload.data(), std::uint32_t(payload.size()), &root);
    if (!root)
        return std::nullopt;
    Plist owner(root);
    if (plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    return fromPlist(root, 0).toMap();
}

std::optional<std::uint32_t> messageLength(QByteArrayView header) {
    if (std::size_t(header.size()) < kHeaderSize)
        return std::nullopt;
    const std::uint32_t length = getLe(header.data());
    // The lower bound keeps the subtraction in readMessage() from wrapping round to a huge size,
    // and the upper one limits what a header can make it allocate. A length equal to the header is
    // accepted and means an empty payload.
    if (length < kHeaderSize || length >= kMaxLength)
        return std::nullopt;
    return length;
}

QVariantMap listenMessage() { return base("Listen"); }

QVariantMap connectMessage(std::uint64_t deviceId, std::uint16_t port) {
    QVariantMap message = base("Connect");
    message.insert(QStringLiteral("DeviceID"), QVariant::fromValue<quint64>(deviceId));
    // The daemon wants the port in network byte order inside an ordinary integer, so the two bytes
    // are swapped: 45690 is 0xB27A and is sent as 0x7AB2, 31410. The cast drops the bits that the
    // left shift pushes above 16.
    message.insert(QStringLiteral("PortNumber"), QVariant::fromValue<quint64>(std::uint16_t((port >> 8) | (port << 8))));
    return message;
}

// Takes exactly one message off the socket, so tunnel bytes right behind a connect answer stay
// there for the mux.
std::optional<QVariantMap> readMessage(int fd) {
    char header[kHeaderSize];
    if (!readExactly(fd, header, sizeof header))
        return std::nullopt;
    const auto length = messageLength(QByteArrayView(header, sizeof header));
    if (!length)
        return std::nullopt;
    QByteArray payload(qsizetype(*length - kHeaderSize), Qt::Uninitialized);
    if (!readExactly(fd, payload.data(), std::size_t(payload.size())))
        return std::nullopt;
    // An unreadable payload in a sound frame gives an empty map, not nullopt, because the stream
    // already stands at the next message and can go on.
    return parsePlist(payload).value_or(QVariantMap());
}

bool writeMessage(int fd, const QVariantMap& message) {
    const QByteArray bytes = encode(message);
    const char* at = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the daemon has closed would raise SIGPIPE
        // and by default end the process. A short send continues from where it stopped.
        const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= std::size_t(n);
    }
    return true;
}

int connectDaemon(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address{};
    // Rejects a path that would fill sun_path completely, so at least one zero byte from the
    // initialization ends the name after the copy.
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    // Close-on-exec keeps programs started by the host from inheriting the socket and holding the
    // connection open.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace parvolan::usbmux
