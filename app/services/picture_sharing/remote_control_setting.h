#pragma once

#include <QObject>
#include <QString>

namespace parvolan {

class SettingsStore;

// The owner's "Allow remote control": whether a device that watches this computer's screen may
// also work it. Off until the owner turns it on; read anew at every input, so turning it off stops
// the very next click. An approved watcher without it only sees.
class RemoteControlSetting : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("parvolan.screen.control");
    static inline const QString kLabel = QStringLiteral("Allow remote control");

    // Null store: always off.
    explicit RemoteControlSetting(SettingsStore* store, QObject* parent = nullptr);

    bool on() const;
    void setOn(bool on);
    // A watching device asked the owner to look at the setting; whether anyone shows it.
    bool askShown();

signals:
    void changed(bool on);
    void shownAsked();

private:
    SettingsStore* m_store;
};

} // namespace parvolan
