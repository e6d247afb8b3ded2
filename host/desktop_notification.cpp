#include "host/desktop_notification.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <algorithm>

namespace parvolan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action name and hints of a typed answer on services that offer one.
const QString kInlineReply = QStringLiteral("inline-reply");
const QString kReplyHint = QStringLiteral("x-kde-reply-placeholder-text");
const QString kReplySubmit = QStringLiteral("x-kde-reply-submit-button-text");

// The service's "image-data": width, height, row stride, alpha, bits a sample, samples a pixel,
// the pixels. The picture is read only when it is small enough in bytes and in its stated size:
// a few hundred bytes may claim a picture too large to hold.
std::optional<QDBusArgument> imageDataOf(const QByteArray& encoded) {
    if (encoded.isEmpty() || encoded.size() > DesktopNotification::kPictureBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > DesktopNotification::kPictureSide ||
        size.height() > DesktopNotification::kPictureSide)
        return std::nullopt;
    const int side = DesktopNotification::kShownSide;
    if (size.width() > side || size.height() > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    const QImage image = reader.read().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    QDBusArgument data;
    data.beginStructure();
    data << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
         << QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    data.endStructure();
    return data;
}

} // namespace

DesktopNotification::DesktopNotification(QDBusConnection bus, std::function<void(const QString&)> onAction,
                                         QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_onAction(std::move(onAction)) {
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), this,
                  SLOT(onReplied(uint, QString)));
}

DesktopNotification::~DesktopNotification() {
    if (m_id != 0 && m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << m_id;
        m_bus.send(call);
    }
}

void DesktopNotification::show(Content content) {
    m_wanted = std::move(content);
    sync();
}

void DesktopNotification::hide() {
    m_wanted.reset();
    sync();
}

void DesktopNotification::setOnReply(std::function<void(const QString&, const QString&)> onReply) {
    m_onReply = std::move(onReply);
}

void DesktopNotification::sync() {
    if (m_busy || m_wanted == m_shown)
        return;
    if (m_wanted && !m_markup)
        learnCapabilities();
    else if (m_wanted)
        notify(*m_wanted);
    else
        close();
}

void DesktopNotification::learnCapabilities() {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QStringList> reply = *done;
        m_busy = false;
        // A service that does not say reads no markup; the Notify that follows reports it missing.
        m_markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        m_inlineReply = !reply.isError() && reply.value().contains(kInlineReply);
        sync();
    });
}

void DesktopNotification::notify(const Content& content) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The service takes actions as a flat list of identifier and label pairs.
    QStringList actions;
    QVariantMap hints = content.hints;
    for (const Action& action : content.actions) {
        if (typedHere(content) && action.id == content.reply->action) {
            actions << kInlineReply << action.label;
            hints.insert(kReplyHint, content.reply->hint);
            hints.insert(kReplySubmit, QStringLiteral("Send"));
        } else {
            actions << action.id << action.label;
        }
    }
    if (const std::optional<QDBusArgument> picture = imageDataOf(content.picture))
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*picture));
    const QString text = m_markup.value_or(false) ? content.text.toHtmlEscaped() : content.text;
    call << QStringLiteral("Parvolan") << m_id << QString() << content.title << text << actions
         << hints << qint32(0); // never expires
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, content](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        m_busy = false;
        if (reply.isError()) {
            // No notification service: what it would say goes unannounced. Not retried until
            // the content changes, so a missing service costs one call per change.
            qWarning().noquote() << "[Parvolan] [DesktopNotification] Could not show the notification"
                                 << content.title << ":" << reply.error().message();
        } else {
            m_id = reply.value();
        }
        m_shown = content;
        sync();
    });
}

void DesktopNotification::close() {
    const uint id = m_id;
    m_id = 0;
    m_shown.reset();
    if (id == 0)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        m_busy = false;
        sync();
    });
}

void DesktopNotification::onActionInvoked(uint id, const QString& action) {
    if (id == 0 || id != m_id || !m_shown || !m_onAction)
        return;
    const bool offered = std::any_of(m_shown->actions.cbegin(), m_shown->actions.cend(),
                                     [&](const Action& entry) { return entry.id == action; });
    if (offered)
        m_onAction(action);
}

bool DesktopNotification::typedHere(const Content& content) const {
    return m_inlineReply && content.reply;
}

void DesktopNotification::onReplied(uint id, const QString& text) {
    // The service sends every program's replies: only this notification's own typed answer counts.
    if (id == 0 || id != m_id || !m_shown || !typedHere(*m_shown) || !m_onReply)
        return;
    m_onReply(m_shown->reply->action, text);
}

void DesktopNotification::onClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Dismissed by the owner (or the service): it stays away until what it says changes.
    if (id != 0 && id == m_id)
        m_id = 0;
}

} // namespace parvolan
