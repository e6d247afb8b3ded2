#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

namespace parvolan {

// What the desktop says about appearance: whether it prefers a dark look, whether it asks
// applications not to animate, and whether it asks for high contrast. Read from the desktop portal's settings over the session bus
// and kept current from its change signal. Without a bus or a portal it stays at light with
// animations on and normal contrast. All bus calls are asynchronous: the interface never waits for the desktop.
class SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(bool animationsDisabled READ animationsDisabled NOTIFY animationsDisabledChanged)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY highContrastChanged)
public:
    // Light, animations on, and no bus: tests and the bus-less case start here.
    explicit SystemAppearance(QObject* parent = nullptr);
    ~SystemAppearance() override;

    // Follows the session bus's portal, when there is a session bus (the program's own does).
    void followSession();

    // Reads the current values from the portal on `bus` and follows its changes.
    void follow(const QDBusConnection& bus);

    bool isDark() const { return m_dark; }
    bool animationsDisabled() const { return m_animationsDisabled; }
    // Either the portal's own contrast setting or the older desktop accessibility switch.
    bool highContrast() const { return m_contrast || m_gnomeContrast; }

    void setDark(bool dark);
    void setAnimationsDisabled(bool disabled);
    void setHighContrast(bool high);

signals:
    void darkChanged();
    void animationsDisabledChanged();
    void highContrastChanged();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    enum class Setting { colorScheme, animations, contrast, gnomeContrast };
    static constexpr int kSettingCount = 4;
    void read(const QDBusConnection& bus, Setting setting, bool legacyMethod);
    void apply(Setting setting, const QVariant& value);
    void setContrastFrom(Setting setting, bool high);

    bool m_dark = false;
    bool m_animationsDisabled = false;
    bool m_contrast = false;
    bool m_gnomeContrast = false;
    // A change signal is newer than any answer still on its way; such an answer is dropped.
    std::array<bool, kSettingCount> m_heard{};
};

} // namespace parvolan
