#pragma once

#include "app/services/playback/music_player.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class MusicCastPlayer;

// The run's music player as the interface reaches it (`VelkMusic.player`), with the geometry and
// texts of its views.
class VelkMusic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // As a plain object: the player's type lives outside the interface's modules, where the QML
    // tools cannot see it; its properties are read by name all the same.
    Q_PROPERTY(QObject* player READ playerObject CONSTANT)
    // The player as a cast steers it (the cast sheet takes it), for the run.
    Q_PROPERTY(QObject* castPlayer READ castPlayer CONSTANT)
public:
    explicit VelkMusic(MusicPlayer* player, QObject* parent = nullptr);
    static VelkMusic* create(QQmlEngine* engine, QJSEngine* script);

    MusicPlayer* player() const { return m_player; }
    QObject* playerObject() const { return m_player; }
    QObject* castPlayer() const;

    // Plays `path` with the audio files of its folder, in name order, as the queue.
    Q_INVOKABLE void playFolderOf(const QString& path);
    // The audio files of `folder` in the order the queue takes them. Touches the disk.
    static QStringList audioFilesOf(const QString& folder);

    Q_INVOKABLE static QRectF miniRect(QSizeF size, double inset, double bottomPadding);
    // {wide, surface, art (in the surface), controlsHeight}.
    Q_INVOKABLE static QVariantMap playerLayout(QSizeF size, double topInset, double bottomInset, double textScale);
    Q_INVOKABLE static QVariantList fold(const QVariantList& values, int bars);
    Q_INVOKABLE static QString time(double ms);
    Q_INVOKABLE static QString speedText(double speed) { return MusicPlayer::speedText(speed); }
    // Puts `text` on the clipboard and says so with `message`.
    Q_INVOKABLE static void copy(const QString& text, const QString& message);
    // Asks the overlay to show the track information of the current track.
    Q_INVOKABLE void showInfo();
    // Asks the overlay to fly the album art from `from` (window coordinates: the art of a viewer
    // that closes on the playing track) into the mini player. The flight already asked for is
    // not asked again; the overlay clears it once it has landed.
    Q_INVOKABLE void flyToMini(QRectF from);
    Q_INVOKABLE void clearFlight() { m_pendingFlight = QRectF(); }

signals:
    void infoRequested(const QString& path);
    void artFlightAsked(QRectF from);

private:
    QRectF m_pendingFlight;
    QPointer<MusicPlayer> m_player;
    MusicCastPlayer* m_castPlayer;
};

} // namespace parvolan
