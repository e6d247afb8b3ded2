#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/viewers/velk_viewer_files.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The state of the file viewer: the files it pages through, the one on screen, which page is
// live (may play and decode at full size) and which neighbours are warm (may read and decode
// their content), the chrome, paging locks and how the list follows file actions. The viewer's
// QML lays this out; the rules live here so tests reach them without a window.
//
// A page is chosen by `pageOf`: "image", "video", "audio", "code", "text", "pdf", "archive",
// "package" or "unknown". The viewer maps each of these names to a page component in one table.
class VelkViewerFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList files READ files NOTIFY filesChanged)
    // The same files as rows for the pager: removing or renaming one touches its row only.
    Q_PROPERTY(QAbstractListModel* pages READ pages CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY filesChanged)
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    Q_PROPERTY(QString path READ path NOTIFY currentChanged)
    Q_PROPERTY(QString initialPath READ initialPath NOTIFY filesChanged)
    Q_PROPERTY(int live READ live NOTIFY liveChanged)
    // Bumped whenever the live page or the warm set changes; bindings on isWarm read it.
    Q_PROPERTY(int warmth READ warmth NOTIFY liveChanged)
    Q_PROPERTY(bool settled READ settled NOTIFY liveChanged)
    Q_PROPERTY(bool chrome READ chrome WRITE setChrome NOTIFY chromeChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    // Bumped when a file's edit generation or its code/text choice changes.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    static constexpr int kWarmStepMs = 180;

    explicit VelkViewerFrame(QObject* parent = nullptr);
    ~VelkViewerFrame() override;

    // Tests move the warm-up steps by hand.
    void setTimer(std::unique_ptr<KitTimer> timer);

    const QStringList& files() const { return m_files; }
    QAbstractListModel* pages() const { return m_pages; }
    int count() const { return int(m_files.size()); }
    int current() const { return m_current; }
    QString path() const { return m_current >= 0 && m_current < count() ? m_files.at(m_current) : QString(); }
    QString initialPath() const { return m_initialPath; }
    int live() const { return m_live; }
    int warmth() const { return m_warmth; }
    bool settled() const { return m_settled; }
    bool chrome() const { return m_chrome; }
    void setChrome(bool chrome);
    bool locked() const { return m_locked; }
    int revision() const { return m_revision; }

    // Starts the viewer on `initialPath` among `files`; a list without it becomes that file alone.
    Q_INVOKABLE void open(const QStringList& files, const QString& initialPath);
    // The entry transition has ended: the current page becomes live and its neighbours warm up.
    Q_INVOKABLE void settle();
    Q_INVOKABLE QString pageOf(const QString& path) const;
    Q_INVOKABLE QString pageAt(int index) const;
    Q_INVOKABLE bool isLive(int index) const { return m_settled && index == m_live && index >= 0; }
    Q_INVOKABLE bool isWarm(int index) const;
    // The key under which a file's page is kept: an edit makes a new one, so the page reads again.
    Q_INVOKABLE QString pageKey(const QString& path) const;
    Q_INVOKABLE int generation(const QString& path) const { return m_generation.value(path, 0); }
    Q_INVOKABLE int indexOf(const QString& path) const { return int(m_files.indexOf(path)); }

    // The pager shows page `index` (it may still be moving).
    Q_INVOKABLE void pageChanged(int index);
    // The pager came to rest.
    Q_INVOKABLE void rest();
    // The pager started moving: no neighbour warms while it moves.
    Q_INVOKABLE void moving();
    // The page at `index` reports its zoom or busy state; only the current page's report counts.
    Q_INVOKABLE void lock(int index, bool locked);
    // The page at `index` cannot show its file as code: it becomes a text page.
    Q_INVOKABLE void notCode(int index);
    // Follows a file action: { change: "deleted" | "moved" | "renamed" | "edited" | "copied",
    // path (the affected file, the current one when absent), newPath (for a rename) }.
    Q_INVOKABLE void changed(const QVariantMap& result);
    // The viewer is closing: nothing warms or goes live any more.
    Q_INVOKABLE void leave();

    // Whether a released pull (downward positive, pixels and pixels per second) closes the viewer.
    Q_INVOKABLE static bool pullCloses(double dy, double vy);
    // The thumbnail strip's side padding and the offset that centres item `index`.
    Q_INVOKABLE static double stripPadding(double width, int count);
    Q_INVOKABLE static double stripTarget(double viewport, int index, int count, double extent);

signals:
    void filesChanged();
    void currentChanged();
    void liveChanged();
    void chromeChanged();
    void lockedChanged();
    void revisionChanged();
    // The only file went away: the viewer closes.
    void closeRequested();
    // A file before the current one went away: the pager jumps to `index` without animation.
    void jumpRequested(int index);

private:
    bool isChromePage(int index) const;
    void setLocked(bool locked);
    void setLive(int live);
    void warmUp();
    void coolDown();
    void bump();

    std::unique_ptr<KitTimer> m_timer;
    VelkViewerFiles* m_pages;
    QStringList m_files;
    QString m_initialPath;
    int m_current = -1;
    int m_live = -1;
    int m_warmth = 0;
    int m_revision = 0;
    int m_liveTicket = 0;
    bool m_settled = false;
    bool m_chrome = true;
    bool m_locked = false;
    bool m_leaving = false;
    bool m_moving = false;
    QSet<int> m_warm;
    QHash<QString, int> m_generation;
    QSet<QString> m_notCode;
};

} // namespace parvolan
