/*
 * Stores only the path, two display switches and the details loaded so far; the other properties
 * are computed from these. Each getter builds a fresh `TrackFacts`, so there is no cached result
 * to go stale, but QML rereads only after `changed`. Code that alters any of that state must
 * therefore emit it.
 */
#pragma once

#include "app/presentation/music/track_facts.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The track information of one file as QML shows it: set `path`, read the header, the sections
// and the tags; they fill in when the file's details arrive.
class VelkTrackFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool showHeader MEMBER m_showHeader NOTIFY changed)
    Q_PROPERTY(bool showFile MEMBER m_showFile NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QVariantList badges READ badges NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QString lyrics READ lyrics NOTIFY changed)
    Q_PROPERTY(bool longLyrics READ longLyrics NOTIFY changed)
    Q_PROPERTY(QString tagHeading READ tagHeading NOTIFY changed)
    Q_PROPERTY(QVariantList tags READ tags NOTIFY changed)
public:
    explicit VelkTrackFacts(QObject* parent = nullptr);
    ~VelkTrackFacts() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool known() const { return facts().known; }
    QString title() const { return facts().title; }
    QString subtitle() const { return facts().subtitle; }
    QVariantList badges() const;
    QVariantList sections() const;
    // Missing lyrics reach QML as an empty string.
    QString lyrics() const { return facts().lyrics.value_or(QString()); }
    bool longLyrics() const { return facts().longLyrics; }
    QString tagHeading() const { return facts().tagHeading; }
    QVariantList tags() const;

signals:
    void pathChanged();
    void changed();

private:
    // Runs in full for every property read, so a getter should call it once and work from that
    // result.
    TrackFacts facts() const { return TrackFacts::of(m_path, m_details, m_showHeader, m_showFile); }

    QString m_path;
    bool m_showHeader = true;
    bool m_showFile = true;
    // Empty until details are found or loaded; `known` is false and the title comes from the file
    // name meanwhile.
    std::optional<AudioDetails> m_details;
    // Holds a pointer back to this object. Loads get only a weak reference, so they never keep it
    // alive and can tell when it is gone.
    std::shared_ptr<VelkTrackFacts*> m_alive;
};

} // namespace parvolan
