#pragma once

#include "app/services/cast/cast_target.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace parvolan {

// What renderers are searched for and driven by.
namespace DlnaService {
inline const QString kAvTransport = QStringLiteral("urn:schemas-upnp-org:service:AVTransport:1");
inline const QString kRenderingControl = QStringLiteral("urn:schemas-upnp-org:service:RenderingControl:1");
inline const QString kConnectionManager = QStringLiteral("urn:schemas-upnp-org:service:ConnectionManager:1");
} // namespace DlnaService

// The SSDP search for media renderers, addressed to the standard group; the bytes do not
// change when a test sends them elsewhere.
QByteArray dlnaSearchDatagram();

// The description address a search reply names, when it is one this machine may fetch: an
// http address on the host that sent the reply, which must be on a local network. Anything
// else would let any machine that answers make us fetch from a place of its choosing.
std::optional<QUrl> dlnaLocationIn(QByteArrayView reply, const QHostAddress& sender);

// One renderer's parsed device description.
struct DlnaDevice {
    QString id;
    QString name;
    std::optional<QString> model;
    QUrl location;
    QUrl avTransport;
    std::optional<QUrl> renderingControl;
    std::optional<QUrl> connectionManager;

    // Nothing when the text is not XML or the renderer has no AVTransport service. A control
    // address that leads off the description's host is treated as absent: commands go to the
    // renderer that described itself and nowhere else.
    static std::optional<DlnaDevice> parse(QByteArrayView description, const QUrl& location);
};

// "H:MM:SS" of the whole seconds of `position`.
QString dlnaClock(Millis position);
// A renderer's clock text "H:MM:SS[.fff]"; nothing for anything else ("NOT_IMPLEMENTED").
std::optional<Millis> dlnaTime(const std::optional<QString>& text);

// Escapes &, <, > and " for element text and attribute values.
QString dlnaEscape(const QString& text);

using DlnaArguments = QList<QPair<QString, QString>>;

// The SOAP envelope of one action, on one line.
QByteArray dlnaSoapBody(const QString& serviceType, const QString& action, const DlnaArguments& arguments);
// The children of the "<action>Response" element by local name; empty when there is none or
// the text is not XML.
QMap<QString, QString> dlnaSoapResult(QByteArrayView body, const QString& action);
// The sentence for a refused action: the renderer's own error description, else "The TV
// refused <action>".
QString dlnaSoapRefusal(QByteArrayView body, const QString& action);

// The DIDL-Lite metadata of one media item, on one line.
QString dlnaDidl(const QString& title, const QString& contentType, const QString& mediaAddress);

// Whether a renderer whose ConnectionManager accepts `sink` (its protocol list) shows pictures:
// an empty list says nothing, so yes; else whether any entry is a video type.
bool dlnaSinkShowsPictures(const QString& sink);

} // namespace parvolan
