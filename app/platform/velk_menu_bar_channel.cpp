/*
 * Keeps the host's menu bar in step with the application and runs the commands chosen there.
 * start() stores the source and action functions, installs the handler and sends a first summary;
 * after that, changed() has to be called when a source may give something new, and it sends a
 * summary only if its text differs from the remembered one. Commands come back through the
 * handler, which checks device keys against the current list before acting. The stay-connected
 * setting is not part of the summary and is asked of the host directly.
 */
#include "app/platform/velk_menu_bar_channel.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace parvolan {

namespace {

const QString kMenuBarChannel = QStringLiteral("parvolan/menu_bar");
const QString kVelkMenuBarChannelTag = QStringLiteral("VelkMenuBar");

QVariantMap valueArgument(bool value) {
    return QVariantMap{{QStringLiteral("value"), value}};
}

bool answeredTrue(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Holds `work` by value so that the closure and its captures live as long as the task made from
// it. The host is answered once that task has finished.
Task<void> awaitAndAnswer(std::function<Task<void>()> work, toolkit::MethodResult result) {
    co_await work();
    result.success();
}

} // namespace

VelkMenuBarChannel::VelkMenuBarChannel(QObject* parent) : QObject(parent) {}

VelkMenuBarChannel::~VelkMenuBarChannel() {
    if (m_started)
        PlatformChannels::method(kMenuBarChannel).setMethodCallHandler({});
}

// The first match wins, so trouble hides the kind of link: a device that is both reconnecting and
// quiet reads "Reconnecting…".
QString VelkMenuBarChannel::detail(const MenuBarDevice& device) {
    if (device.reconnecting)
        return QStringLiteral("Reconnecting…");
    if (device.quiet)
        return QStringLiteral("Gone quiet");
    if (device.hasClient && device.hasSession)
        return QStringLiteral("Linked both ways");
    if (device.hasClient)
        return QStringLiteral("You are browsing its files");
    return QStringLiteral("Browsing files on this computer");
}

// A source function may be unset and then gives a plain default: not visible, no devices, no
// sound. The "sharing" key is left out altogether when nothing is shared, rather than sent empty.
QVariantMap VelkMenuBarChannel::summary(const Sources& sources) {
    QVariantList devices;
    for (const MenuBarDevice& device : sources.devices ? sources.devices() : QList<MenuBarDevice>()) {
        devices.append(QVariantMap{{QStringLiteral("key"), device.key},
                                   {QStringLiteral("name"), device.name},
                                   {QStringLiteral("detail"), detail(device)},
                                   {QStringLiteral("canOpen"), device.canOpen},
                                   {QStringLiteral("trouble"), device.reconnecting || device.quiet}});
    }
    QVariantMap summary{{QStringLiteral("visible"), sources.visible && sources.visible()},
                        {QStringLiteral("devices"), devices},
                        {QStringLiteral("sound"), sources.sound ? sources.sound() : QStringList()}};
    if (const auto sharing = sources.sharing ? sources.sharing() : std::nullopt) {
        summary.insert(QStringLiteral("sharing"), QVariantMap{{QStringLiteral("address"), sharing->address},
                                                              {QStringLiteral("browsers"), sharing->browsers}});
    }
    return summary;
}

void VelkMenuBarChannel::start(Sources sources, Actions actions) {
    if (m_started)
        return;
    // Has to be set before the call at the end, since changed() returns early until it is true.
    m_started = true;
    m_sources = std::move(sources);
    m_actions = std::move(actions);
    PlatformChannels::method(kMenuBarChannel)
        .setMethodCallHandler(
            [this](const toolkit::MethodCall& call, toolkit::MethodResult result) { handle(call, result); });
    changed();
}

void VelkMenuBarChannel::changed() {
    if (!m_started)
        return;
    const QVariantMap current = summary(m_sources);
    // QJsonObject keeps its keys sorted, so equal summaries give equal text and can be compared as
    // strings.
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(current)).toJson());
    if (text == m_last)
        return;
    m_last = text;
    // A summary the host did not take is sent again with the next change, even an equal one,
    // so a host that was not ready at start does not keep a stale menu.
    // The answer may come after the channel went.
    const QPointer<VelkMenuBarChannel> self(this);
    PlatformChannels::method(kMenuBarChannel)
        .invokeMethod(QStringLiteral("update"), current, [self, text](toolkit::MethodOutcome outcome) {
            // Only the newest summary may be forgotten: if A fails after B was sent, m_last holds
            // B and stays.
            if (self && !std::holds_alternative<QVariant>(outcome) && self->m_last == text)
                self->m_last.clear();
        });
}

// Reads the source anew, so a key from an outdated menu finds nothing once its device has left the
// list.
std::optional<MenuBarDevice> VelkMenuBarChannel::row(const QString& key) const {
    if (!m_sources.devices)
        return std::nullopt;
    for (const MenuBarDevice& device : m_sources.devices()) {
        if (device.key == key)
            return device;
    }
    return std::nullopt;
}

void VelkMenuBarChannel::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QString& method = call.method;
    const QVariantMap arguments = call.argumentMap();
    const QString key = arguments.value(QStringLiteral("key")).toString();
    if (method == QLatin1String("openDevice")) {
        const auto device = row(key);
        if (device && device->canOpen && m_actions.openDevice)
            m_actions.openDevice(device->key);
    } else if (method == QLatin1String("disconnect")) {
        if (row(key) && m_actions.disconnect)
            m_actions.disconnect(key);
    } else if (method == QLatin1String("disconnectAll")) {
        if (m_actions.disconnectAll)
            m_actions.disconnectAll();
    } else if (method == QLatin1String("setVisible")) {
        if (m_actions.setVisible) {
            const bool visible = answeredTrue(arguments.value(QStringLiteral("value")));
            startDetached(
                awaitAndAnswer([action = m_actions.setVisible, visible] { return action(visible); }, result),
                kVelkMenuBarChannelTag);
            // The detached task answers the host itself, so this return skips the success() at the
            // end, which would be a second answer. Without an action, control falls through and
            // the host is answered at once.
            return;
        }
    } else if (method == QLatin1String("connect")) {
        if (m_actions.connect)
            m_actions.connect();
    } else if (method == QLatin1String("stopSharing")) {
        if (m_actions.stopSharing) {
            startDetached(awaitAndAnswer(m_actions.stopSharing, result), kVelkMenuBarChannelTag);
            return;
        }
    } else if (method == QLatin1String("stopSound")) {
        if (m_actions.stopSound)
            m_actions.stopSound();
    } else {
        result.notImplemented();
        return;
    }
    // Also reached when the key was unknown or no action was set: the answer says that the command
    // was received, not that it did something.
    result.success();
}

Task<bool> VelkMenuBarChannel::stayConnected() {
    co_return answeredTrue(
        co_await callOrUnavailable(kMenuBarChannel, QStringLiteral("stayConnected"), QVariant(), false));
}

// Gives what the host answered, not the requested value; anything but a boolean true counts as
// false.
Task<bool> VelkMenuBarChannel::setStayConnected(bool value) {
    const QVariantMap arguments = valueArgument(value);
    co_return answeredTrue(
        co_await callOrUnavailable(kMenuBarChannel, QStringLiteral("setStayConnected"), arguments, false));
}

} // namespace parvolan
