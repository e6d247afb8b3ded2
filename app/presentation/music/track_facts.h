#pragma once

#include "app/services/media/audio_details.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// What the track information view shows of one audio file, computed from its details (or from
// its name alone while they are unknown): the header's title, byline and badges, the sections
// of facts, the lyrics and every tag. Lines without a value are left out.
struct TrackFacts {
    struct Line {
        QString label;
        QString value;
    };
    struct Section {
        QString title;
        QList<Line> lines;
        // Shown when no line is left; a section without lines and without it is left out.
        QString emptyText;
        bool tabular = false;
    };
    struct Badge {
        QString text; // upper case
        // "accent", "accent2", "success" or "secondary"
        QString tone;
        // "", "hires", "lossless" or "length"
        QString icon;
    };

    bool known = false;
    QString title;
    QString subtitle;
    QList<Badge> badges;
    QList<Section> sections;
    std::optional<QString> lyrics;
    // Eight line breaks or more: shown folded with a line to unfold.
    bool longLyrics = false;
    QString tagHeading;
    QList<AudioTag> tags;

    static TrackFacts of(const QString& path, const std::optional<AudioDetails>& details, bool showHeader = true,
                         bool showFile = true);
    // The icon group of a tag key: "title", "people", "album", … "other".
    static QString tagGroup(const QString& key);
};

} // namespace parvolan
