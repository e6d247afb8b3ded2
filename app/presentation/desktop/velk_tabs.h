#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// One page pushed above a tab's base page: a folder page (it carries its folder) or a page of
// its own, such as a device's files or "Free up space" (no folder).
struct VelkRoute {
    QString name;
    std::optional<QString> folder;
    // A folder of a connected device: the device's fingerprint and the folder's path there.
    QString device{};
    QString remotePath{};
    // The "Free up space" page: of the connected device `device`, or of this computer when
    // that is empty.
    bool space = false;
};

// One tab of the main window: the page at its base, the pages pushed on it and its own back and
// forward history. Tabs are independent; switching keeps each one as it was.
struct VelkTab {
    int key = 0;
    int page = 0;
    QString collection; // "Photos" … on the files page; empty for none
    QList<VelkRoute> routes; // bottom first
    QStringList forward;     // folders a back step left, newest last
    bool scrolled = false;

    std::optional<QString> folder() const;
};

// The tabs of the main window and the navigation inside the active one. Everything the frame
// shows about a tab (its title, the toolbar's back and forward, the sidebar's highlighted spot,
// the window title) is read from here, so the pages hold no copy of it.
//
// Pages: 0 "My files", 1 "Recents", 2 "Favorites", 3 "Connect", 4 (and any other) "Transfers".
// Spots: "page:<n>", "folder:<path>" or "collection:<name>".
class VelkTabs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int current READ current NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString home READ home WRITE setHome NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(QString folder READ folderText NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
    Q_PROPERTY(QString spot READ spot NOTIFY changed)
    Q_PROPERTY(bool canBack READ canBack NOTIFY changed)
    Q_PROPERTY(bool canForward READ canForward NOTIFY changed)
    Q_PROPERTY(bool canNewTab READ canNewTab NOTIFY changed)
    Q_PROPERTY(bool searchable READ searchable NOTIFY changed)
    Q_PROPERTY(bool scrolled READ scrolled WRITE setScrolled NOTIFY changed)
    // The user folders that are there, then the received folder: [{ name, path, tint }]; empty
    // until first read.
    Q_PROPERTY(QVariantList places READ places NOTIFY placesChanged)
public:
    static constexpr int kMaxTabs = 20;

    explicit VelkTabs(QObject* parent = nullptr);

    static QString pageTitle(int page);

    int count() const { return static_cast<int>(m_tabs.size()); }
    int current() const { return m_current; }
    int revision() const { return m_revision; }
    const VelkTab& tab(int index) const { return m_tabs.at(index); }
    const VelkTab& active() const { return m_tabs.at(m_current); }

    // The storage root: its spot is "My files", and going up never leaves it.
    QString home() const { return m_home; }
    void setHome(const QString& home);

    int page() const { return active().page; }
    QString folderText() const { return active().folder().value_or(QString()); }
    QString title() const { return titleOf(m_current); }
    QString windowTitle() const;
    QString spot() const;
    bool canBack() const { return !active().routes.isEmpty(); }
    bool canForward() const { return !active().forward.isEmpty(); }
    bool canNewTab() const { return count() < kMaxTabs; }
    bool searchable() const { return page() <= 2 && page() >= 0; }
    bool scrolled() const { return active().scrolled; }
    void setScrolled(bool scrolled);

    // What a tab's chip reads: like the window title, except that the files page with a
    // collection chosen reads the collection's name.
    Q_INVOKABLE QString titleOf(int index) const;
    Q_INVOKABLE int keyAt(int index) const;
    Q_INVOKABLE int pageAt(int index) const;
    Q_INVOKABLE QString collectionAt(int index) const;
    // The pushed pages of a tab, bottom first, as { name, folder, device, remotePath, space }
    // maps (folder "" for none).
    Q_INVOKABLE QVariantList routesAt(int index) const;

    // False at the limit of tabs. The new tab follows the active one, shows its page and
    // collection and, when a folder is open, that folder, with no history of its own.
    Q_INVOKABLE bool newTab();
    // Closing the only tab asks for the window to close instead.
    Q_INVOKABLE void closeTab(int index);
    Q_INVOKABLE void switchTab(int index);
    Q_INVOKABLE void cycleTab(bool back);
    // `to` is the moved tab's final index; the active tab stays active.
    Q_INVOKABLE void moveTab(int from, int to);

    Q_INVOKABLE void go(int page);
    Q_INVOKABLE void goCollection(const QString& name);
    // The files page at the base of the active tab now shows the collection `name` (empty for
    // none), picked with the page's own tabs: the tab's chip and the window title follow.
    Q_INVOKABLE void pickCollection(const QString& name);
    // Opens a folder from a page: a new branch of the history, so forward is emptied.
    Q_INVOKABLE void openFolder(const QString& path);
    // Goes to a folder from anywhere: back down to it when it is already in the tab, otherwise
    // on top of "My files".
    Q_INVOKABLE void openOnPath(const QString& path);
    Q_INVOKABLE void up();
    Q_INVOKABLE void back();
    Q_INVOKABLE void goForward();
    // Pushes a page that is not a folder (a device's files, "Free up space").
    Q_INVOKABLE void pushPage(const QString& name);
    // Pushes "Free up space" of a connected device (by fingerprint), or of this computer
    // when `fingerprint` is empty.
    Q_INVOKABLE void pushSpace(const QString& fingerprint = {});
    // Pushes the page of a connected device's folder.
    Q_INVOKABLE void pushDevice(const QString& name, const QString& fingerprint, const QString& path);
    // Pops back to the page of the device's folder `path` when it is in the active tab, else
    // pushes it.
    Q_INVOKABLE void goToDevice(const QString& fingerprint, const QString& path, const QString& name);
    Q_INVOKABLE void select(const QString& spot);

    // The crumbs of a folder for the toolbar: [{ label, path }]. Inside home they start at
    // "Computer" (home itself); any other folder is one crumb.
    Q_INVOKABLE QVariantList crumbs(const QString& path) const;
    QVariantList places() const { return m_places; }
    // Reads again which user folders are there (the window calls it when it comes to the front).
    Q_INVOKABLE void refreshPlaces();

signals:
    void changed();
    void placesChanged();
    // The window was asked to close: its last tab was closed, or the window itself.
    void closeWindowRequested();

private:
    VelkTab makeTab();
    void push(VelkTab& tab, VelkRoute route);
    void bump();

    QList<VelkTab> m_tabs;
    int m_current = 0;
    int m_revision = 0;
    int m_nextKey = 1;
    QString m_home;
    QVariantList m_places;
};

} // namespace parvolan
