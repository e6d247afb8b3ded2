#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

class HandedSong;

// The viewer's hold on a song another device handed over with its playback: once `begin` is
// called it carries on in the run's music player, and says whether it started.
class VelkHandedSong : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path MEMBER m_path NOTIFY changed)
    // { positionMs, speed, autoplay }, already checked where it arrived.
    Q_PROPERTY(QVariantMap playback MEMBER m_playback NOTIFY changed)

public:
    explicit VelkHandedSong(QObject* parent = nullptr);
    ~VelkHandedSong() override;

    // Starts once, with the path and playback set then.
    Q_INVOKABLE void begin();

signals:
    void changed();
    void started();
    void failed(const QString& error);
    // Another open took the music player before the song played.
    void superseded();

private:
    QString m_path;
    QVariantMap m_playback;
    std::unique_ptr<HandedSong> m_song;
};

} // namespace parvolan
