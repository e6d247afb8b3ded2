/*
 * Follows the desktop's dark look, animation and high-contrast settings through the settings
 * portal on D-Bus. Following a bus means subscribing to changes and then asking for the current
 * values without blocking; replies and change signals both end in apply(), which turns the raw
 * value into a flag. One table, indexed by Setting, ties each portal name to its setting, and
 * m_heard, indexed the same way, keeps a late reply from overwriting a newer change.
 */
#include "app/presentation/theme/system_appearance.h"

#include "app/core/log/logging_service.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace parvolan {

namespace {

const QString kSystemAppearanceTag = QStringLiteral("Appearance");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");
const QString kContrastKey = QStringLiteral("contrast");
const QString kAccessibilityGroup = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kHighContrastKey = QStringLiteral("high-contrast");
// The portal's color-scheme value for "prefers dark"; 0 (no preference) and 2 (prefers light)
// both mean light here.
constexpr uint kPrefersDark = 1;
// The portal's contrast value for "high"; 0 is no preference.
constexpr uint kHighContrast = 1;

struct SettingName {
    const QString& group;
    const QString& key;
};

// In the order of SystemAppearance::Setting.
const SettingName kSettingNames[] = {
    {kAppearanceGroup, kColorSchemeKey},
    {kInterfaceGroup, kAnimationsKey},
    {kAppearanceGroup, kContrastKey},
    {kAccessibilityGroup, kHighContrastKey},
};

// The older Read method wraps the value in one more variant than ReadOne does; both arrive here.
QVariant unwrap(QVariant value) {
    // A variant holding a variant holding 1 comes out as 1; a value with no wrapping passes
    // unchanged.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemAppearance::SystemAppearance(QObject* parent)
    : QObject(parent) {}

SystemAppearance::~SystemAppearance() = default;

void SystemAppearance::followSession() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        follow(bus);
    else
        LoggingService::info(QStringLiteral("No session bus; using the light look with animations"),
                             kSystemAppearanceTag);
}

void SystemAppearance::follow(const QDBusConnection& bus) {
    QDBusConnection connection = bus;
    // The bus finds the slot's argument types by name, so QDBusVariant must be known by then.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the reads, so that a change made between the two is not missed. If
    // it fails, the current values are still read once.
    if (!connection.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                            SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        LoggingService::warning(QStringLiteral("Desktop appearance changes will not be followed"),
                                kSystemAppearanceTag);
    for (const Setting setting :
         {Setting::colorScheme, Setting::animations, Setting::contrast, Setting::gnomeContrast})
        read(bus, setting, false);
}

// Asks with ReadOne first; when the portal does not know that method, the reply handler calls this
// again with legacyMethod true. The flag also stops a further retry, so one read makes two calls
// at most.
void SystemAppearance::read(const QDBusConnection& bus, Setting setting, bool legacyMethod) {
    const SettingName& name = kSettingNames[int(setting)];
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, legacyMethod ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << name.group << name.key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // This object is both the watcher's parent and the connection's context, so no reply is
    // handled after it is gone. The bus is captured by value because the retry runs after the
    // caller has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus, setting, legacyMethod](QDBusPendingCallWatcher* finished) {
                // The watcher is still emitting its signal here, so its deletion is left to the
                // event loop.
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (reply.isError()) {
                    // Portals older than ReadOne only have Read.
                    if (!legacyMethod && reply.error().type() == QDBusError::UnknownMethod) {
                        read(bus, setting, true);
                        return;
                    }
                    LoggingService::debug(QStringLiteral("Desktop setting unavailable: ") +
                                              reply.error().message(),
                                          kSystemAppearanceTag);
                    return;
                }
                // A change signal beats a reply: if the signal said 1 and the answer to the
                // earlier read still says 0, the answer is dropped.
                if (!m_heard[int(setting)])
                    apply(setting, unwrap(reply.argumentAt<0>().variant()));
            });
}

void SystemAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal signals changes of other settings too; those not in the table fall through with
    // no effect.
    for (int index = 0; index < kSettingCount; ++index) {
        if (kSettingNames[index].group == group && kSettingNames[index].key == key) {
            m_heard[index] = true;
            apply(Setting(index), unwrap(value.variant()));
            return;
        }
    }
}

void SystemAppearance::apply(Setting setting, const QVariant& value) {
    if (setting == Setting::colorScheme) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // A value that does not convert to a number counts as no preference: 1 gives dark, while
        // 0, 2 or unreadable text give light.
        setDark(ok && scheme == kPrefersDark);
        return;
    }
    if (setting == Setting::contrast) {
        bool ok = false;
        const uint contrast = value.toUInt(&ok);
        setContrastFrom(setting, ok && contrast == kHighContrast);
        return;
    }
    // Only a real boolean counts; anything else leaves the setting as it was.
    if (value.metaType() != QMetaType::fromType<bool>())
        return;
    if (setting == Setting::animations)
        setAnimationsDisabled(!value.toBool());
    else
        setContrastFrom(setting, value.toBool());
}

void SystemAppearance::setContrastFrom(Setting setting, bool high) {
    // The two contrast sources are stored apart, but the signal follows the answer of
    // highContrast(), so storing one source without moving that answer stays silent.
    const bool before = highContrast();
    (setting == Setting::contrast ? m_contrast : m_gnomeContrast) = high;
    if (highContrast() != before)
        emit highContrastChanged();
}

void SystemAppearance::setHighContrast(bool high) {
    // Both sources get the value, so neither keeps an older one that disagrees.
    setContrastFrom(Setting::contrast, high);
    setContrastFrom(Setting::gnomeContrast, high);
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
