/*
 * Keeps the window's tabs and moves each through its own history. A tab has a page, an optional
 * collection, a stack of routes whose last entry is what shows, and a forward list of folder paths
 * filled by back(). The navigation methods edit the tab at m_current and end in bump(), which
 * raises the revision and emits changed(), so readers know to ask again. The list must never
 * become empty and m_current must stay a valid index, which is why closing the last tab only emits
 * closeWindowRequested().
 */
#include "app/presentation/desktop/velk_tabs.h"

#include "app/core/async/detached.h"
#include "app/platform/velk_platform.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace parvolan {

namespace {

// A folder's title: the received folder by what it holds ("Received", as the sidebar names it),
// any other by its name.
QString baseNameOrPath(const QString& path) {
    if (QDir::cleanPath(path) == VelkPlatform::host().receivedDir())
        return QStringLiteral("Received");
    // fileName() is empty for "/" and for a path ending in a slash; the whole path is shown then.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// The folder that holds `path`, by its text alone: navigation never waits for the disk.
QString parentOf(const QString& path) {
    // "/a/b" gives "/a" and "/a" gives "/"; a path without a slash comes back unchanged, which
    // up() reads as having no parent.
    if (path == QLatin1String("/"))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool strictlyInside(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    // The slash keeps "/home/ab" from counting as inside "/home/a"; a folder of "/" already ends
    // in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

} // namespace

std::optional<QString> VelkTab::folder() const {
    if (routes.isEmpty())
        return std::nullopt;
    return routes.last().folder;
}

VelkTabs::VelkTabs(QObject* parent)
    : QObject(parent)
    , m_home(VelkPlatform::host().home()) {
    m_tabs.append(makeTab());
    refreshPlaces();
}

QString VelkTabs::pageTitle(int page) {
    switch (page) {
    case 0: return QStringLiteral("My files");
    case 1: return QStringLiteral("Recents");
    case 2: return QStringLiteral("Favorites");
    case 3: return QStringLiteral("Connect");
    default: return QStringLiteral("Transfers");
    }
}

void VelkTabs::setHome(const QString& home) {
    if (home == m_home)
        return;
    m_home = home;
    bump();
}

void VelkTabs::setScrolled(bool scrolled) {
    if (m_tabs[m_current].scrolled == scrolled)
        return;
    m_tabs[m_current].scrolled = scrolled;
    bump();
}

// The window is named as its tab is, a collection by its own name.
QString VelkTabs::windowTitle() const {
    return titleOf(m_current);
}

QString VelkTabs::titleOf(int index) const {
    if (index < 0 || index >= count())
        return {};
    const VelkTab& tab = m_tabs.at(index);
    // What lies on top wins: a folder, then another pushed page, then the collection of page 0,
    // then the page.
    if (const auto folder = tab.folder())
        return baseNameOrPath(*folder);
    if (!tab.routes.isEmpty())
        return tab.routes.last().name;
    if (tab.page == 0 && !tab.collection.isEmpty())
        return tab.collection;
    return pageTitle(tab.page);
}

QString VelkTabs::spot() const {
    const VelkTab& tab = active();
    if (const auto folder = tab.folder())
        return QStringLiteral("folder:") + *folder;
    // A pushed page that is not a folder has no spot, and select() ignores the empty string.
    if (!tab.routes.isEmpty())
        return {};
    if (tab.page == 0 && !tab.collection.isEmpty())
        return QStringLiteral("collection:") + tab.collection;
    return QStringLiteral("page:") + QString::number(tab.page);
}

int VelkTabs::keyAt(int index) const {
    return index >= 0 && index < count() ? m_tabs.at(index).key : 0;
}

int VelkTabs::pageAt(int index) const {
    return index >= 0 && index < count() ? m_tabs.at(index).page : 0;
}

QString VelkTabs::collectionAt(int index) const {
    return index >= 0 && index < count() ? m_tabs.at(index).collection : QString();
}

QVariantList VelkTabs::routesAt(int index) const {
    QVariantList routes;
    if (index < 0 || index >= count())
        return routes;
    for (const VelkRoute& route : m_tabs.at(index).routes)
        routes.append(QVariantMap{{QStringLiteral("name"), route.name},
                                  {QStringLiteral("folder"), route.folder.value_or(QString())},
                                  {QStringLiteral("device"), route.device},
                                  {QStringLiteral("remotePath"), route.remotePath},
                                  {QStringLiteral("space"), route.space}});
    return routes;
}

bool VelkTabs::newTab() {
    if (!canNewTab())
        return false;
    // from refers into m_tabs, so all that is needed from it is copied before the insert below,
    // which may move the elements.
    const VelkTab& from = active();
    VelkTab tab = makeTab();
    tab.page = from.page;
    tab.collection = from.collection;
    // Only the folder on top comes along; the old tab's history stays its own.
    if (const auto folder = from.folder())
        tab.routes.append({baseNameOrPath(*folder), *folder});
    m_tabs.insert(m_current + 1, tab);
    ++m_current;
    bump();
    return true;
}

void VelkTabs::closeTab(int index) {
    if (index < 0 || index >= count())
        return;
    if (count() == 1) {
        emit closeWindowRequested();
        return;
    }
    m_tabs.removeAt(index);
    // With three tabs and the last active, closing index 0 moves m_current from 2 to 1, still the
    // same tab. Closing the active tab selects its right neighbour, or the left one if it was
    // last.
    if (m_current > index || m_current >= count())
        m_current = std::clamp(m_current - 1, 0, count() - 1);
    bump();
}

void VelkTabs::switchTab(int index) {
    if (index == m_current || index < 0 || index >= count())
        return;
    m_current = index;
    bump();
}

void VelkTabs::cycleTab(bool back) {
    if (count() < 2)
        return;
    // Adding count() before the second modulo brings a negative remainder into range: from tab 0
    // of 3, going back gives (-1 + 3) % 3 = 2.
    switchTab(((m_current + (back ? -1 : 1)) % count() + count()) % count());
}

void VelkTabs::moveTab(int from, int to) {
    if (from == to || from < 0 || from >= count())
        return;
    // Indexes shift during the move, so the active tab is found again by its key.
    const int activeKey = active().key;
    VelkTab moved = m_tabs.takeAt(from);
    // The tab is already out of the list, so with three tabs a target of 5 is cut to 2 and it
    // lands last.
    m_tabs.insert(std::clamp(to, 0, count()), moved);
    for (int i = 0; i < count(); ++i) {
        if (m_tabs.at(i).key == activeKey)
            m_current = i;
    }
    bump();
}

void VelkTabs::go(int page) {
    VelkTab& tab = m_tabs[m_current];
    // A jump, not a back step: the pages it leaves do not enter the forward history.
    tab.routes.clear();
    tab.forward.clear();
    tab.collection.clear();
    tab.page = page;
    tab.scrolled = false;
    bump();
}

void VelkTabs::goCollection(const QString& name) {
    // go() clears the collection, so the name must be set after it.
    go(0);
    m_tabs[m_current].collection = name;
    bump();
}

void VelkTabs::pickCollection(const QString& name) {
    // Only page 0 with nothing pushed on it takes the pick; unlike goCollection(), this keeps the
    // forward history and the scroll state.
    VelkTab& tab = m_tabs[m_current];
    if (tab.page != 0 || !tab.routes.isEmpty() || tab.collection == name)
        return;
    tab.collection = name;
    bump();
}

void VelkTabs::openFolder(const QString& path) {
    VelkTab& tab = m_tabs[m_current];
    tab.forward.clear();
    push(tab, {baseNameOrPath(path), path});
}

void VelkTabs::openOnPath(const QString& path) {
    if (!m_home.isEmpty() && QDir::cleanPath(path) == QDir::cleanPath(m_home)) {
        go(0);
        return;
    }
    VelkTab& tab = m_tabs[m_current];
    bool found = false;
    // Pops to the nearest route with this folder: with /h/a, /h/a/b and /h/a/b/c open, asking for
    // /h/a leaves only /h/a. With no match the stack ends up empty and the path becomes its only
    // route.
    while (!tab.routes.isEmpty()) {
        if (tab.routes.last().folder == path) {
            found = true;
            break;
        }
        tab.routes.removeLast();
    }
    tab.forward.clear();
    if (found) {
        bump();
        return;
    }
    tab.page = 0;
    push(tab, {baseNameOrPath(path), path});
}

void VelkTabs::up() {
    const auto folder = active().folder();
    if (!folder)
        return;
    const QString parent = parentOf(*folder);
    // With home /h, going up from /h/a/b opens /h/a, but from /h/a the parent is home itself, so
    // page 0 is shown. Folders outside home also end there, as does every step when m_home is
    // empty.
    if (parent == *folder || !strictlyInside(parent, m_home)) {
        go(0);
        return;
    }
    openOnPath(parent);
}

void VelkTabs::back() {
    VelkTab& tab = m_tabs[m_current];
    if (tab.routes.isEmpty())
        return;
    const VelkRoute left = tab.routes.takeLast();
    // The forward list holds folder paths, so a device or other page without a folder cannot be
    // stepped forward to.
    if (left.folder)
        tab.forward.append(*left.folder);
    tab.scrolled = false;
    bump();
}

void VelkTabs::goForward() {
    VelkTab& tab = m_tabs[m_current];
    if (tab.forward.isEmpty())
        return;
    const QString path = tab.forward.takeLast();
    // Stepping forward keeps the rest of the forward history.
    tab.routes.append({baseNameOrPath(path), path});
    tab.scrolled = false;
    bump();
}

void VelkTabs::pushPage(const QString& name) {
    VelkTab& tab = m_tabs[m_current];
    tab.forward.clear();
    push(tab, {name, std::nullopt});
}

void VelkTabs::pushSpace(const QString& fingerprint) {
    VelkTab& tab = m_tabs[m_current];
    // Asked again while it shows (a second tap on the storage warning): it stays as it is.
    if (!tab.routes.isEmpty() && tab.routes.last().space && tab.routes.last().device == fingerprint)
        return;
    tab.forward.clear();
    push(tab, {QStringLiteral("Free up space"), std::nullopt, fingerprint, QString(), true});
}

void VelkTabs::pushDevice(const QString& name, const QString& fingerprint, const QString& path) {
    VelkTab& tab = m_tabs[m_current];
    tab.forward.clear();
    push(tab, {name, std::nullopt, fingerprint, path.isEmpty() ? QStringLiteral("/") : path});
}

void VelkTabs::goToDevice(const QString& fingerprint, const QString& path, const QString& name) {
    VelkTab& tab = m_tabs[m_current];
    // Searched from the top, so the nearest match wins. Going back step by step puts the folders
    // it leaves in the forward history; a match already on top changes nothing.
    for (qsizetype i = tab.routes.size() - 1; i >= 0; --i) {
        if (tab.routes.at(i).device == fingerprint && tab.routes.at(i).remotePath == path) {
            while (tab.routes.size() > i + 1)
                back();
            return;
        }
    }
    pushDevice(name, fingerprint, path);
}

void VelkTabs::select(const QString& spot) {
    // Only the first colon splits, so "folder:/a:b" still gives the path /a:b.
    const qsizetype colon = spot.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString kind = spot.left(colon);
    const QString value = spot.mid(colon + 1);
    if (kind == QLatin1String("page")) {
        bool ok = false;
        const int page = value.toInt(&ok);
        if (ok)
            go(page);
    } else if (kind == QLatin1String("folder")) {
        openOnPath(value);
    } else if (kind == QLatin1String("collection")) {
        goCollection(value);
    }
}

QVariantList VelkTabs::crumbs(const QString& path) const {
    const auto crumb = [](const QString& label, const QString& target) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("path"), target}};
    };
    QVariantList steps;
    const QString home = QDir::cleanPath(m_home);
    const QString clean = QDir::cleanPath(path);
    if (home.isEmpty() || (clean != home && !strictlyInside(clean, home))) {
        steps.append(crumb(baseNameOrPath(clean), clean));
        return steps;
    }
    steps.append(crumb(QStringLiteral("Computer"), home));
    QString walked = home;
    // For home /h and path /h/a/b the steps are Computer, a and b, leading to /h, /h/a and /h/a/b.
    // For home itself the relative path is ".", which is skipped.
    for (const QString& segment : QDir(home).relativeFilePath(clean).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        walked = QDir(walked).filePath(segment);
        steps.append(crumb(segment, walked));
    }
    return steps;
}

void VelkTabs::refreshPlaces() {
    // A free function, so that the read holds no `this` while it waits on the disk.
    const auto reading = [](QPointer<VelkTabs> tabs) -> Task<void> {
        const QVariantList rows = co_await VelkPlatform::existingPlaceRows();
        if (tabs && tabs->m_places != rows) {
            tabs->m_places = rows;
            emit tabs->placesChanged();
        }
    };
    startDetached(reading(QPointer<VelkTabs>(this)), QStringLiteral("VelkTabs"));
}

VelkTab VelkTabs::makeTab() {
    VelkTab tab;
    // The counter only goes up, so a key keeps naming the same tab while its index changes.
    tab.key = m_nextKey++;
    return tab;
}

// The forward history is left alone here; callers that open something new clear it themselves.
void VelkTabs::push(VelkTab& tab, VelkRoute route) {
    tab.routes.append(std::move(route));
    tab.scrolled = false;
    bump();
}

void VelkTabs::bump() {
    ++m_revision;
    emit changed();
}

} // namespace parvolan
