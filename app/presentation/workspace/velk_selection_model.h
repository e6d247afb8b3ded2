#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvolan {

// One section of a file page in display order: `count` items, `columns` per row (1 for a list).
struct VelkGridRun {
    int count = 0;
    int columns = 1;

    friend bool operator==(const VelkGridRun&, const VelkGridRun&) = default;
};

enum class VelkStep { left, right, up, down };

// The index an arrow key reaches from `index` in sections laid out one below the other, or
// nothing. Up and down cross into the nearest non-empty section and keep the column as nearly as
// the other section's width allows; left and right run on through the sections.
std::optional<int> velkStep(const QList<VelkGridRun>& runs, int index, VelkStep direction);

// What clicks, ranges, bands and arrow keys do to a page's selection. The selection itself is
// held elsewhere (the workspace's), read and replaced through the functions given; `shown` says
// whether a path is on the page now, so leftovers of another listing drop out.
class VelkSelectionModel {
public:
    using Paths = QSet<QString>;
    struct Access {
        std::function<Paths()> read;
        std::function<void(const Paths&)> write;
        std::function<bool(const QString&)> shown;
    };

    explicit VelkSelectionModel(Access access);

    const std::optional<QString>& anchor() const { return m_anchor; }
    const std::optional<QString>& lead() const { return m_lead; }

    void only(const QString& path);
    void these(const QStringList& paths);
    // Every path of `order` (display order).
    void all(const QStringList& order);
    void toggle(const QString& path);
    // A shift-click or shift-arrow: from the anchor to `path`, keeping what was picked before.
    void extendTo(const QString& path, const QStringList& order);
    // A rubber band over `hits`, on top of `base` (kept from before the band).
    void band(const Paths& base, const Paths& hits, const QStringList& order);
    // The item keyboard steps start from.
    std::optional<QString> leadIn(const QStringList& order, bool last = true) const;
    // An arrow key; answers the item it moved to.
    std::optional<QString> step(const QStringList& order, const QList<VelkGridRun>& runs, VelkStep direction,
                                bool extend);

    // The selected paths that the page shows.
    Paths shownSelection() const;

private:
    void publish(const Paths& paths);

    Access m_access;
    std::optional<QString> m_anchor;
    std::optional<QString> m_lead;
    Paths m_base;
};

// Type-to-select: letters typed within 900 milliseconds of each other make one prefix.
class VelkTypeSelect {
public:
    static constexpr qint64 kWindowMs = 900;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;

    explicit VelkTypeSelect(Clock clock = {});

    // The index of the first name (lower case, display order) that starts with the typed text,
    // else of the smallest name sorting after it, else nothing.
    std::optional<int> type(QChar character, const QStringList& lowerNames);
    void clear() { m_buffer.clear(); }
    bool typing() const;

private:
    Clock m_clock;
    QString m_buffer;
    qint64 m_lastTyped = 0;
};

} // namespace parvolan
