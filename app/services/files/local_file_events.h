#pragma once

#include <QObject>

#include <atomic>

namespace parvolan {

// The application-wide change counter of local files. Views that show a listing reload when it
// moves, so that a change made elsewhere (another view, a received file) shows everywhere.
class LocalFileEvents : public QObject {
    Q_OBJECT
    Q_PROPERTY(int changed READ changed NOTIFY changedChanged)

public:
    explicit LocalFileEvents(QObject* parent = nullptr);

    // The counter: 0 at start, one more after every notify().
    int changed() const { return m_changed.load(); }

    // Raises the counter by one and answers its previous value.
    int notify();

signals:
    void changedChanged(int changed);

private:
    std::atomic<int> m_changed{0};
};

} // namespace parvolan
