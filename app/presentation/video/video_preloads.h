#pragma once

#include "app/presentation/video/video_controller.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace parvolan {

// Players made ahead for the videos beside the one shown, so paging to the next video starts
// at once, and the player of a page that closed paused, kept for a return. The viewer owns
// one; every player in it is its own until a page takes it.
class VideoPreloads : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Makes a player for a path; the default opens the file (or its loopback stream) in Qt Multimedia.
    using Maker = std::function<VideoController*(const QString& path)>;

    explicit VideoPreloads(QObject* parent = nullptr);
    VideoPreloads(Maker maker, QObject* parent = nullptr);
    ~VideoPreloads() override;

    // Starts preparing a player for `path`, unless one is there already.
    Q_INVOKABLE void warm(const QString& path);
    // The player kept for `path`, ready or still opening; the caller owns it. Null when none.
    VideoController* take(const QString& path);
    // Keeps a paused, ready player for a return; one kept before for the path is dropped.
    void put(const QString& path, VideoController* controller);
    // Drops every player whose path is not in `paths`.
    Q_INVOKABLE void keepOnly(const QStringList& paths);
    Q_INVOKABLE void clear() { keepOnly({}); }

    bool holds(const QString& path) const { return m_players.contains(path); }

private:
    void drop(VideoController* controller);
    Maker m_maker;
    QHash<QString, QPointer<VideoController>> m_players;
};

} // namespace parvolan
