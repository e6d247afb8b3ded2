/*
 * Builds and reads the texts exchanged with a DLNA renderer; sending them is left to the caller.
 * In order of use, a search datagram draws replies, dlnaLocationIn() takes the description's
 * address from one, DlnaDevice::parse() finds the control addresses in that description, and the
 * SOAP functions write actions and read their answers. Renderers choose their own namespace
 * prefixes, so elements are matched by local name. Unusable input gives an empty result and not an
 * exception.
 */
#include "app/services/cast/dlna_documents.h"

#include "app/services/cast/cast_addresses.h"

#include <QRegularExpression>

#include <cstring>

#include <pugixml.hpp>

namespace parvolan {

namespace {

// The part after the last colon: both "u:PlayResponse" and "PlayResponse" give "PlayResponse".
const char* localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool named(const pugi::xml_node& node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(localName(node.name()), name) == 0;
}

// The first element anywhere under `root` (document order) with this local name.
pugi::xml_node firstNamed(const pugi::xml_node& root, const char* name) {
    return root.find_node([name](const pugi::xml_node& node) { return named(node, name); });
}

// Reads the element's first direct text. A missing element and one holding just blanks both give
// none, so callers can fall back with value_or().
std::optional<QString> textOf(const pugi::xml_node& node) {
    if (!node)
        return std::nullopt;
    const QString text = QString::fromUtf8(node.child_value()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// All text inside an element, as the renderer's answer values may hold escaped markup. The walk
// follows the parsed tree's own parent and sibling links instead of recursing: an answer nested
// a hundred thousand levels deep (which anyone on the network can send) must not run the
// window's thread out of stack.
QString innerText(const pugi::xml_node& node) {
    QString text;
    pugi::xml_node at = node.first_child();
    while (at) {
        if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata)
            text += QString::fromUtf8(at.value());
        // Goes down into an element with children; its text is collected on the way, in document
        // order.
        if (at.type() == pugi::node_element && at.first_child()) {
            at = at.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling. In <a><b>x</b>y</a> the walk goes from x
        // up to b and on to y. Reaching `node` itself means all is read, and its own siblings must
        // not be visited.
        while (at != node && !at.next_sibling())
            at = at.parent();
        if (at == node)
            break;
        at = at.next_sibling();
    }
    return text;
}

bool parseXml(pugi::xml_document& document, QByteArrayView bytes) {
    // No DOCTYPE processing: pugixml expands no entities of its own, so a document cannot
    // reach outside itself or blow up through nested entities.
    const pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_utf8);
    return bool(result);
}

bool sameHost(const QUrl& a, const QUrl& b) {
    // The port may differ, as a device can serve its controls on another one. An empty host is
    // refused, so two addresses without a host do not count as equal.
    return a.scheme() == QLatin1String("http") && a.host() == b.host() && !a.host().isEmpty();
}

} // namespace

QByteArray dlnaSearchDatagram() {
    // An SSDP search for media renderers. The blank line ends the request, and MX lets devices
    // spread their replies over two seconds.
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 2\r\n"
           "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
           "\r\n";
}

std::optional<QUrl> dlnaLocationIn(QByteArrayView reply, const QHostAddress& sender) {
    // Header names come in any case and on any line; \S+ stops before the line's carriage return.
    static const QRegularExpression line(QStringLiteral(R"(^location:\s*(\S+))"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(reply));
    if (!match.hasMatch())
        return std::nullopt;
    const QUrl url(match.captured(1), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    const QHostAddress host(url.host());
    // The address must name the machine that replied, as a literal IP: a host name makes a null
    // QHostAddress and is refused. The tolerant comparison lets an IPv4 sender match when the
    // socket reports it in IPv4-mapped IPv6 form.
    if (host.isNull() || !host.isEqual(sender, QHostAddress::TolerantConversion) || !net::isLocalAddress(sender))
        return std::nullopt;
    return url;
}

std::optional<DlnaDevice> DlnaDevice::parse(QByteArrayView description, const QUrl& location) {
    pugi::xml_document document;
    if (!parseXml(document, description))
        return std::nullopt;
    QUrl base = location;
    if (const auto urlBase = textOf(firstNamed(document, "URLBase"))) {
        const QUrl given(*urlBase, QUrl::StrictMode);
        // A relative or malformed URLBase is ignored, and control addresses then resolve against
        // the description's own location.
        if (given.isValid() && !given.isRelative())
            base = given;
    }
    // Finds the service whose serviceType equals `type` exactly, version included, and resolves
    // its controlURL. Beside /dlna/desc.xml, "ctl/av" becomes /dlna/ctl/av and "/ctl/av" stays as
    // it is.
    const auto controlOf = [&](const QString& type) -> std::optional<QUrl> {
        const pugi::xml_node service = document.find_node([&](const pugi::xml_node& node) {
            if (!named(node, "service"))
                return false;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                if (named(child, "serviceType"))
                    return textOf(child) == type;
            }
            return false;
        });
        if (!service)
            return std::nullopt;
        const auto control = textOf(firstNamed(service, "controlURL"));
        if (!control)
            return std::nullopt;
        const QUrl resolved = base.resolved(QUrl(*control));
        // Compared with location and not with base, so a URLBase or an absolute controlURL that
        // names another host makes the service count as absent.
        if (!resolved.isValid() || !sameHost(resolved, location))
            return std::nullopt;
        return resolved;
    };
    // Playback is controlled through AVTransport, so a device without it is no target. The other
    // two services may be missing.
    const auto avTransport = controlOf(DlnaService::kAvTransport);
    if (!avTransport)
        return std::nullopt;
    DlnaDevice device;
    // Without a UDN the description's address serves as the id, which changes whenever that
    // address does.
    device.id = textOf(firstNamed(document, "UDN")).value_or(location.toString());
    device.name = textOf(firstNamed(document, "friendlyName")).value_or(location.host());
    device.model = textOf(firstNamed(document, "modelName"));
    device.location = location;
    device.avTransport = *avTransport;
    device.renderingControl = controlOf(DlnaService::kRenderingControl);
    device.connectionManager = controlOf(DlnaService::kConnectionManager);
    return device;
}

QString dlnaClock(Millis position) {
    // Whole seconds, with the fraction cut off and negative positions shown as zero: 3725900 ms
    // gives 3725 seconds and so "1:02:05".
    const qint64 seconds = std::max<qint64>(0, position.count() / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<Millis> dlnaTime(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // Hours may have any number of digits and the fraction is optional. Words such as
    // NOT_IMPLEMENTED and signed times do not match and give none.
    static const QRegularExpression form(QStringLiteral(R"(^(\d+):(\d{1,2}):(\d{1,2})(?:\.(\d+))?$)"));
    const QRegularExpressionMatch match = form.match(text->trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 hours = match.captured(1).toLongLong(&ok);
    // More hours than any media lasts is a renderer's garbage, not a time.
    if (!ok || hours > 1'000'000)
        return std::nullopt;
    const qint64 minutes = match.captured(2).toLongLong();
    const qint64 seconds = match.captured(3).toLongLong();
    qint64 millis = 0;
    if (match.hasCaptured(4))
        millis = (match.captured(4) + QStringLiteral("00")).left(3).toLongLong();
    // "1:02:05.5" gives 3725 seconds, then 3725500 ms. The limit on hours keeps this far from
    // overflowing.
    return Millis(((hours * 60 + minutes) * 60 + seconds) * 1000 + millis);
}

QString dlnaEscape(const QString& text) {
    QString escaped = text;
    // The ampersand goes first; otherwise the "&lt;" made from "<" would turn into "&amp;lt;".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

// Wraps an action and its arguments, in the order given, in a SOAP envelope. Values are escaped,
// but action and argument names go in as they are and must be valid XML names. A value that is
// itself XML, such as dlnaDidl()'s, thus travels as escaped text.
QByteArray dlnaSoapBody(const QString& serviceType, const QString& action, const DlnaArguments& arguments) {
    QString body = QStringLiteral(
                       R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%1 xmlns:u="%2">)")
                       .arg(action, dlnaEscape(serviceType));
    // Both texts go into one arg() call, so a value containing "%1" is not taken for a
    // placeholder.
    for (const auto& [name, value] : arguments)
        body += QStringLiteral("<%1>%2</%1>").arg(name, dlnaEscape(value));
    body += QStringLiteral("</u:%1></s:Body></s:Envelope>").arg(action);
    return body.toUtf8();
}

// Maps each output argument's local name to its text. Malformed XML, a fault and an answer without
// arguments all give an empty map, so this result alone does not tell them apart.
QMap<QString, QString> dlnaSoapResult(QByteArrayView body, const QString& action) {
    QMap<QString, QString> result;
    pugi::xml_document document;
    if (!parseXml(document, body))
        return result;
    const QByteArray wanted = (action + QStringLiteral("Response")).toUtf8();
    // When the element is missing this is a null node, whose first_child() is null too, and the
    // loop does not run.
    const pugi::xml_node answer = firstNamed(document, wanted.constData());
    for (pugi::xml_node child = answer.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            result.insert(QString::fromUtf8(localName(child.name())), innerText(child));
    }
    return result;
}

QString dlnaSoapRefusal(QByteArrayView body, const QString& action) {
    // Searched in the raw text, so a body that is not well-formed XML can still yield its message.
    // Entities in it stay as they were sent.
    static const QRegularExpression description(QStringLiteral("<errorDescription>([^<]*)"));
    const QRegularExpressionMatch match = description.match(QString::fromUtf8(body));
    if (match.hasMatch())
        return match.captured(1);
    return QStringLiteral("The TV refused %1").arg(action);
}

QString dlnaDidl(const QString& title, const QString& contentType, const QString& mediaAddress) {
    // Anything that is not audio is described as a video item.
    const QString upnpClass = contentType.startsWith(QLatin1String("audio/"))
                                  ? QStringLiteral("object.item.audioItem.musicTrack")
                                  : QStringLiteral("object.item.videoItem");
    return QStringLiteral(R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
                          R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
                          R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
                          R"(<item id="0" parentID="-1" restricted="1"><dc:title>%1</dc:title>)"
                          R"(<upnp:class>%2</upnp:class>)"
                          R"(<res protocolInfo="http-get:*:%3:DLNA.ORG_OP=01;DLNA.ORG_CI=0">%4</res></item></DIDL-Lite>)")
        .arg(dlnaEscape(title), upnpClass, dlnaEscape(contentType), dlnaEscape(mediaAddress));
}

bool dlnaSinkShowsPictures(const QString& sink) {
    // A renderer that lists no formats gets the benefit of the doubt; one that lists just audio
    // types does not show pictures.
    return sink.trimmed().isEmpty() || sink.contains(QLatin1String("video/"));
}

} // namespace parvolan
