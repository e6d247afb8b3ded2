#include "app/presentation/theme/system_appearance.h"

#include "app/core/log/logging_service.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("Appearance");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");
// The portal's color-scheme value for "prefers dark"; 0 (no preference) and 2 (prefers light)
// both mean light here.
constexpr uint kPrefersDark = 1;

std::unique_ptr<SystemAppearance>& instanceSlot() {
    static std::unique_ptr<SystemAppearance> appearance;
    return appearance;
}

// The older Read method wraps the value in one more variant than ReadOne does; both arrive here.
QVariant unwrap(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemAppearance::SystemAppearance(QObject* parent)
    : QObject(parent) {}

SystemAppearance::~SystemAppearance() = default;

SystemAppearance& SystemAppearance::instance() {
    auto& slot = instanceSlot();
    if (!slot) {
        slot = std::make_unique<SystemAppearance>();
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            slot->follow(bus);
        else
            LoggingService::info(QStringLiteral("No session bus; using the light look with animations"),
                                 kTag);
    }
    return *slot;
}

void SystemAppearance::setInstanceForTesting(std::unique_ptr<SystemAppearance> appearance) {
    instanceSlot() = std::move(appearance);
}

void SystemAppearance::follow(const QDBusConnection& bus) {
    QDBusConnection connection = bus;
    // The bus finds the slot's argument types by name, so QDBusVariant must be known by then.
    qRegisterMetaType<QDBusVariant>();
    if (!connection.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                            SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        LoggingService::warning(QStringLiteral("Desktop appearance changes will not be followed"), kTag);
    read(bus, Setting::colorScheme, false);
    read(bus, Setting::animations, false);
}

void SystemAppearance::read(const QDBusConnection& bus, Setting setting, bool legacyMethod) {
    const bool scheme = setting == Setting::colorScheme;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, legacyMethod ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << (scheme ? kAppearanceGroup : kInterfaceGroup) << (scheme ? kColorSchemeKey : kAnimationsKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus, setting, legacyMethod](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (reply.isError()) {
                    // Portals older than ReadOne only have Read.
                    if (!legacyMethod && reply.error().type() == QDBusError::UnknownMethod) {
                        read(bus, setting, true);
                        return;
                    }
                    LoggingService::debug(
                        QStringLiteral("Desktop setting unavailable: ") + reply.error().message(), kTag);
                    return;
                }
                const bool overtaken =
                    setting == Setting::colorScheme ? m_heardColorScheme : m_heardAnimations;
                if (!overtaken)
                    apply(setting, unwrap(reply.argumentAt<0>().variant()));
            });
}

void SystemAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kAppearanceGroup && key == kColorSchemeKey) {
        m_heardColorScheme = true;
        apply(Setting::colorScheme, unwrap(value.variant()));
    } else if (group == kInterfaceGroup && key == kAnimationsKey) {
        m_heardAnimations = true;
        apply(Setting::animations, unwrap(value.variant()));
    }
}

void SystemAppearance::apply(Setting setting, const QVariant& value) {
    if (setting == Setting::colorScheme) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        setDark(ok && scheme == kPrefersDark);
        return;
    }
    // Only a real boolean counts; anything else leaves animations as they were.
    if (value.metaType() == QMetaType::fromType<bool>())
        setAnimationsDisabled(!value.toBool());
}

void SystemAppearance::setDark(bool dark) {
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

void SystemAppearance::setAnimationsDisabled(bool disabled) {
    if (m_animationsDisabled == disabled)
        return;
    m_animationsDisabled = disabled;
    emit animationsDisabledChanged();
}

} // namespace parvolan
