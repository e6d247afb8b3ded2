/*
 * Turns clicks, ranges, bands and arrow keys into a new set of selected paths, worked out in full
 * and written back in one piece. Between calls the model keeps the anchor where a range begins,
 * the lead that arrow keys move from, and the base that a range is added to. An arrow key goes
 * from the lead through the grid arithmetic to an index, then on as a plain click or a range.
 * Type-to-select at the end stands apart, with its own buffer and clock.
 */
#include "app/presentation/workspace/velk_selection_model.h"

#include "app/core/time/steady_clock.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// The column in a neighbouring section that lies under `column` of a section `columns` wide.
int mappedColumn(int column, int columns, int otherColumns) {
    if (columns <= 1 || otherColumns <= 1)
        return 0;
    // The middle of the column is scaled, not its left edge: from 2 columns to 5, column 0 lands
    // on floor(0.5 * 5 / 2) = 1 and column 1 on 3.
    const int mapped = int(std::floor((column + 0.5) * otherColumns / columns));
    return std::clamp(mapped, 0, otherColumns - 1);
}

} // namespace

std::optional<int> velkStep(const QList<VelkGridRun>& runs, int index, VelkStep direction) {
    int total = 0;
    for (const VelkGridRun& run : runs)
        total += std::max(0, run.count);
    // This check also keeps the loop below inside `runs`: an index under the total is sure to fall
    // in some section.
    if (index < 0 || index >= total)
        return std::nullopt;
    int which = 0;
    int start = 0;
    while (index >= start + runs[which].count) {
        start += std::max(0, runs[which].count);
        ++which;
    }
    const VelkGridRun& run = runs[which];
    const int columns = std::max(1, run.columns);
    const int local = index - start;
    const int row = local / columns;
    const int column = local % columns;
    switch (direction) {
    case VelkStep::left:
        // A single column has no sideways step. In a grid the plain index moves, so right from the
        // end of a row reaches the start of the next row or section.
        if (columns == 1 || index == 0)
            return std::nullopt;
        return index - 1;
    case VelkStep::right:
        if (columns == 1 || index + 1 >= total)
            return std::nullopt;
        return index + 1;
    case VelkStep::up: {
        if (row > 0)
            return index - columns;
        int otherStart = start;
        for (int other = which - 1; other >= 0; --other) {
            otherStart -= std::max(0, runs[other].count);
            if (runs[other].count <= 0)
                continue;
            const int otherColumns = std::max(1, runs[other].columns);
            const int last = runs[other].count - 1;
            // With 7 items in 3 columns the last row starts at 6 and holds one item, so a mapped
            // column 2 would give 8 and is held to 6.
            const int lastRowStart = (last / otherColumns) * otherColumns;
            return otherStart + std::min(lastRowStart + mappedColumn(column, columns, otherColumns), last);
        }
        return std::nullopt;
    }
    case VelkStep::down: {
        if (local + columns < run.count)
            return index + columns;
        // A short last row has nothing under this column, so its last item is taken: with 5 items
        // in 3 columns, down from 2 goes to 4. From the last row itself the step leaves the
        // section.
        if (row != (run.count - 1) / columns)
            return start + run.count - 1;
        int otherStart = start + run.count;
        for (int other = which + 1; other < runs.size(); ++other) {
            if (runs[other].count <= 0)
                continue;
            const int otherColumns = std::max(1, runs[other].columns);
            return otherStart + std::min(mappedColumn(column, columns, otherColumns), runs[other].count - 1);
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

VelkSelectionModel::VelkSelectionModel(Access access)
    : m_access(std::move(access)) {}

VelkSelectionModel::Paths VelkSelectionModel::shownSelection() const {
    Paths shown;
    for (const QString& path : m_access.read())
        if (m_access.shown(path))
            shown.insert(path);
    return shown;
}

void VelkSelectionModel::publish(const Paths& paths) {
    m_access.write(paths);
}

void VelkSelectionModel::only(const QString& path) {
    publish({path});
    m_anchor = path;
    m_lead = path;
    m_base.clear();
}

void VelkSelectionModel::these(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    publish(Paths(paths.begin(), paths.end()));
    m_anchor = paths.last();
    m_lead = paths.last();
    m_base.clear();
}

void VelkSelectionModel::all(const QStringList& order) {
    if (order.isEmpty())
        return;
    publish(Paths(order.begin(), order.end()));
    // A range made after this runs from the first item, while arrow keys go on from the last.
    m_anchor = order.first();
    m_lead = order.last();
    m_base.clear();
}

void VelkSelectionModel::toggle(const QString& path) {
    Paths next = shownSelection();
    if (!next.remove(path))
        next.insert(path);
    publish(next);
    m_anchor = path;
    m_lead = path;
    // What is picked now becomes the base, so a following range adds to it: with a and c selected,
    // toggling e and extending to g gives a, c, e, f and g.
    m_base = next;
}

void VelkSelectionModel::extendTo(const QString& path, const QStringList& order) {
    const qsizetype to = order.indexOf(path);
    if (to < 0)
        return;
    const Paths shown = shownSelection();
    // Without a usable anchor the range starts at the first selected item in display order, or at
    // `path` itself when none is selected.
    if (shown.isEmpty() || !m_anchor || !order.contains(*m_anchor)) {
        m_anchor = path;
        for (const QString& item : order)
            if (shown.contains(item)) {
                m_anchor = item;
                break;
            }
        m_base.clear();
    } else {
        // Paths deselected elsewhere or no longer on the page must not come back with the range.
        m_base.intersect(shown);
    }
    const qsizetype from = order.indexOf(*m_anchor);
    // Built from the base and not from the current selection, so a range can shrink: from anchor
    // b, extending to e and then to c leaves b and c.
    Paths next = m_base;
    for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
        next.insert(order[i]);
    publish(next);
    m_lead = path;
}

void VelkSelectionModel::band(const Paths& base, const Paths& hits, const QStringList& order) {
    Paths next;
    for (const QString& path : base)
        if (m_access.shown(path))
            next.insert(path);
    next.unite(hits);
    // A band that moves without changing the outcome writes nothing.
    if (next != m_access.read())
        publish(next);
    std::optional<QString> first;
    std::optional<QString> last;
    for (const QString& path : order)
        if (hits.contains(path)) {
            if (!first)
                first = path;
            last = path;
        }
    // A band without hits keeps the earlier anchor, lead and base.
    if (!first)
        return;
    m_anchor = first;
    m_lead = last;
    m_base = base;
}

std::optional<QString> VelkSelectionModel::leadIn(const QStringList& order, bool last) const {
    const Paths selected = m_access.read();
    // The lead holds only while it is still selected and listed; otherwise the first or last
    // selected item stands in.
    if (m_lead && selected.contains(*m_lead) && order.contains(*m_lead))
        return m_lead;
    std::optional<QString> found;
    for (const QString& path : order)
        if (selected.contains(path)) {
            found = path;
            if (!last)
                break;
        }
    return found;
}

std::optional<QString> VelkSelectionModel::step(const QStringList& order, const QList<VelkGridRun>& runs,
                                                VelkStep direction, bool extend) {
    if (order.isEmpty())
        return std::nullopt;
    const bool backward = direction == VelkStep::up || direction == VelkStep::left;
    const std::optional<QString> from = leadIn(order, !backward);
    QString target;
    if (!from) {
        target = backward ? order.last() : order.first();
    } else {
        // The index in `order` is used as an index over the sections, so `runs` must describe the
        // same items in the same order.
        const std::optional<int> to = velkStep(runs, int(order.indexOf(*from)), direction);
        if (!to || *to >= order.size())
            return std::nullopt;
        target = order[*to];
    }
    if (extend)
        extendTo(target, order);
    else
        only(target);
    return target;
}

VelkTypeSelect::VelkTypeSelect(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&steadyMilliseconds)) {}

bool VelkTypeSelect::typing() const {
    // The buffer is not emptied by time alone, so its age is checked too.
    return !m_buffer.isEmpty() && m_clock() - m_lastTyped < kWindowMs;
}

std::optional<int> VelkTypeSelect::type(QChar character, const QStringList& lowerNames) {
    const qint64 now = m_clock();
    // A gap of exactly 900 milliseconds already starts a new prefix.
    if (now - m_lastTyped >= kWindowMs)
        m_buffer.clear();
    m_lastTyped = now;
    m_buffer += character.toLower();
    for (int i = 0; i < lowerNames.size(); ++i)
        if (lowerNames[i].startsWith(m_buffer))
            return i;
    std::optional<int> after;
    // The names need not be sorted, so all are compared: "c" among "gamma", "alpha", "delta" finds
    // "delta", and "z" finds nothing.
    for (int i = 0; i < lowerNames.size(); ++i)
        if (lowerNames[i] > m_buffer && (!after || lowerNames[i] < lowerNames[*after]))
            after = i;
    return after;
}

} // namespace parvolan
