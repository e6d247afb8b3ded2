#pragma once

#include "app/services/phone_link/velk_notice.h"

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace parvolan {

// The notices one link sent, by key, in the order their keys first came: a re-post keeps its
// place, so the oldest-first eviction among equal times is the same whatever the re-posts.
class NoticeStore {
public:
    // Puts `notice` under its key; answers the record it replaced.
    std::optional<VelkNotice> put(VelkNotice notice) {
        const auto found = m_byKey.find(notice.key);
        if (found != m_byKey.end()) {
            VelkNotice older = std::move(*found);
            *found = std::move(notice);
            return older;
        }
        m_order.append(notice.key);
        m_byKey.insert(notice.key, std::move(notice));
        return std::nullopt;
    }

    bool remove(const QString& key) {
        if (!m_byKey.remove(key))
            return false;
        m_order.removeOne(key);
        return true;
    }

    // Past `limit` notices, drops the one posted longest ago; among several of that time, the
    // one whose key came last.
    void trimTo(qsizetype limit) {
        while (m_order.size() > limit) {
            qsizetype oldest = 0;
            for (qsizetype i = 1; i < m_order.size(); ++i)
                if (m_byKey[m_order[i]].time <= m_byKey[m_order[oldest]].time)
                    oldest = i;
            m_byKey.remove(m_order.takeAt(oldest));
        }
    }

    // Newest first; equal times keep the order their keys came in.
    QList<VelkNotice> newestFirst() const {
        QList<VelkNotice> notices;
        notices.reserve(m_order.size());
        for (const QString& key : m_order)
            notices.append(m_byKey[key]);
        std::stable_sort(notices.begin(), notices.end(),
                         [](const VelkNotice& a, const VelkNotice& b) { return a.time > b.time; });
        return notices;
    }

    bool contains(const QString& key) const { return m_byKey.contains(key); }
    std::optional<VelkNotice> value(const QString& key) const {
        const auto found = m_byKey.constFind(key);
        return found == m_byKey.constEnd() ? std::nullopt : std::optional<VelkNotice>(*found);
    }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }

private:
    QList<QString> m_order;
    QHash<QString, VelkNotice> m_byKey;
};

} // namespace parvolan
