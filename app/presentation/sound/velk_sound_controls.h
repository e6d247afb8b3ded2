#pragma once

#include "app/core/async/task.h"
#include "app/services/sound_sharing/audio_point.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace parvolan {

class SoundEngine;

// The rows that tune running sound with one device: a share's volume, the volume of every
// speaker that plays this computer's sound, the two-way choices, and the row that adds the
// virtual microphone. They read the engine and call it; only the virtual microphone row's
// busy state and error are kept here, between rebuilds.
class VelkSoundControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The device, as the device pages name it (empty: only this computer's rows).
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY changed)
    Q_PROPERTY(bool soundHere READ soundHere NOTIFY changed)
    Q_PROPERTY(bool micToSpeaker READ micToSpeaker NOTIFY changed)
    // Whether the device plays its own sound on its own speakers: null while it cannot say.
    Q_PROPERTY(QVariant soundHereOn READ soundHereOn NOTIFY changed)
    // "ready", "missing", "update", "restart", "unsupported", ...
    Q_PROPERTY(QString virtualMic READ virtualMic NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    Q_PROPERTY(QString installError READ installError NOTIFY changed)
    // The speakers playing this computer's sound, in the engine's order, at 100% while a device
    // has not said its volume: [{ id, name, volume, fraction, text }]; more than one makes a group.
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY changed)
    Q_PROPERTY(double master READ master NOTIFY changed)
    // Moves whenever anything the rows read may have changed: a binding that calls one of the
    // invokable readers below reads this too, or it would never be told to read again.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    // The title, texts and button of the virtual microphone row in a state; an empty title
    // hides the row, an empty button shows none.
    struct VirtualMicWords {
        QString title;
        QString text;
        QString button;
        bool ready = false;
    };
    static VirtualMicWords virtualMicWords(const QString& state);
    // The speakers' volumes once the group is set to `value`: they keep their proportions to the
    // loudest (`master`), and all go to `value` when all were silent.
    static QList<double> groupVolumes(const QList<double>& volumes, double value);
    // What a failed installation (its host error code and words) shows: nothing when the person
    // cancelled the system's prompt.
    static QString installFailure(const QString& code, const QString& why);

    explicit VelkSoundControls(QObject* parent = nullptr);
    VelkSoundControls(SoundEngine* engine, QObject* parent = nullptr);
    ~VelkSoundControls() override;

    const QString& fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    bool soundHere() const;
    bool micToSpeaker() const;
    QVariant soundHereOn() const;
    QString virtualMic() const;
    bool installing() const { return m_installing; }
    const QString& installError() const { return m_installError; }
    QVariantList speakers() const;
    double master() const;
    int revision() const { return m_revision; }

    // A share's volume row ("hearIt", "playOnIt", "itsMic", "myMic"): { shown, value, text,
    // levelId }; not shown while a device's own volumes are not known.
    Q_INVOKABLE QVariantMap shareVolume(const QString& share) const;
    Q_INVOKABLE void setShareVolume(const QString& share, double value);
    Q_INVOKABLE void setGroupVolume(double value);
    Q_INVOKABLE void setSoundHere(bool on);
    Q_INVOKABLE void askSoundHere(bool on);
    Q_INVOKABLE void setMicToSpeaker(bool on);
    Q_INVOKABLE QVariantMap virtualMicRow() const;
    // How a device's name reads in short texts: "Galaxy S23" for "Samsung Galaxy S23".
    Q_INVOKABLE static QString shortName(const QString& name);
    Q_INVOKABLE void installVirtualMic();

signals:
    void changed();

private:
    struct Install;
    // A device playing this computer's sound, at its volume.
    struct Speaker {
        QString id;
        QString name;
        double volume = 1.0;
    };
    std::vector<Speaker> playing() const;
    static double loudest(const std::vector<Speaker>& group);
    QString key() const;
    static Task<void> install(std::shared_ptr<Install> state, QPointer<SoundEngine> engine);

    QPointer<SoundEngine> m_engine;
    QString m_fingerprint;
    int m_revision = 0;
    bool m_installing = false;
    QString m_installError;
    std::shared_ptr<Install> m_install;
};

} // namespace parvolan
