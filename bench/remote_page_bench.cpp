// The device page (the window's page of another device's folder) on two virtual hosts: device
// B shares a folder of 10,000 files and folders of 1,000 photos; device A connects to it by its
// code link and opens them in the real page, in a window:
//
//   bench: device page folder open time (10000 files on the other host): ours <x> ms,
//          ssh ls -l <y> ms, ratio <x/y> (a new ssh connection each time beside)
//   bench: device page thumbnails paged time (1000 photos on the other host): ours <x> s,
//          the file page on this computer <y> s, ratio <x/y>
//
// Opening is timed from making the page on the folder until the first frame that shows its
// tiles; `ssh b ls -l FOLDER` runs over a connection made before, as the page runs over the
// link made before (the script made the key, the host key and sshd's config of the run). Paging
// is timed from making the page until, screenful by screenful from the top to the bottom, every
// tile on the screen shows its picture; the next screenful is asked for once this one is
// complete. The reference pages the same photos, hard-linked on this host, through the local
// file page with this host's own thumbnailer, so the difference is what the other device and
// the link add. Every run pages a folder of its own, so no run finds another's thumbnails.
// Run as two processes by bench/remote_page_bench.sh, one per host, which leave each other notes
// in a shared folder:
//   remote_page_bench owner NOTES FILES PHOTOS RUNS     B: makes and shares the folders
//   remote_page_bench viewer NOTES FILES PHOTOS RUNS SSH_CONFIG
//                                                       A: prints the two lines above

#include "app/core/host/platform_channels.h"
#include "app/main/app_services.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "bench/bench_support.h"
#include "bench/page_frames.h"
#include "bench/two_host_bench.h"
#include "host/media_tools.h"
#include "tests/support/lan_hub.h"
#include "toolkit/messenger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace parvolan;
using namespace parvolan::bench;

namespace {

constexpr QSize kWindow(1440, 900);
constexpr int kBoundMs = 600'000;

const char* kRemotePage = R"(
import QtQuick
import Parvolan.Remote
VelkRemoteFilesPage {}
)";

const char* kLocalPage = R"(
import QtQuick
import Parvolan.Workspace
VelkFilesPage { view: 0 }
)";

QString photosSource() { return notesFolder() + QStringLiteral("/photos"); }

QString photosName(int run) { return QStringLiteral("Photos-%1").arg(run); }

// The photos under a new name: hard links, so both hosts read the same bytes from the page cache
// while every thumbnail cache, which knows a file by its path, sees a new file.
bool linkPhotos(const QString& into) {
    if (!QDir().mkpath(into))
        return false;
    const QDir source(photosSource());
    for (const QString& name : source.entryList(QDir::Files, QDir::Name)) {
        const QByteArray from = QFile::encodeName(source.filePath(name));
        const QByteArray to = QFile::encodeName(into + QLatin1Char('/') + name);
        if (::link(from.constData(), to.constData()) != 0)
            return false;
    }
    return true;
}

// The host's thumbnailer in this process, as the host runs it beside the program, with its
// cache in `folder`.
struct OwnHost {
    explicit OwnHost(const QString& folder)
        : tools(messenger.hostEnd(), MediaTools::Options{.folder = folder}) {
        PlatformChannels::install(&messenger.libraryEnd());
    }
    ~OwnHost() { PlatformChannels::install(nullptr); }
    toolkit::Messenger messenger;
    MediaTools tools;
};

int share(int files, int photos, int runs) {
    OwnHost host(notesFolder() + QStringLiteral("/B-thumbs"));
    test::LanHub b(notesFolder(), QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    const QString root = b.folder + QStringLiteral("/files");
    QDir().mkpath(photosSource());
    if (!makeNotes(root + QStringLiteral("/Notes"), files) || !makePhotos(photosSource(), photos)) {
        std::fprintf(stderr, "remote_page_bench: cannot make the folders\n");
        return 1;
    }
    for (int run = 1; run <= runs; ++run) {
        if (!linkPhotos(root + QLatin1Char('/') + photosName(run))) {
            std::fprintf(stderr, "remote_page_bench: cannot link the photos\n");
            return 1;
        }
    }
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    waitFor([] { return readNote(QStringLiteral("a-done")).has_value(); }, 3'600'000, "the viewer");
    return 0;
}

// --- The viewer's side --------------------------------------------------------------------

struct ShownPage {
    std::unique_ptr<QQuickItem> root;
    QQuickItem* scroller = nullptr; // the flickable that scrolls the tiles
};

void collectFlickables(QQuickItem* from, std::vector<QQuickItem*>& out) {
    if (from->inherits("QQuickFlickable"))
        out.push_back(from);
    for (QQuickItem* child : from->childItems())
        collectFlickables(child, out);
}

// The page's own scroller: the flickable with the most to scroll (a tab row scrolls too).
QQuickItem* scrollerOf(QQuickItem* page) {
    std::vector<QQuickItem*> flickables;
    collectFlickables(page, flickables);
    QQuickItem* best = nullptr;
    for (QQuickItem* flickable : flickables) {
        if (!best || flickable->property("contentHeight").toDouble() > best->property("contentHeight").toDouble())
            best = flickable;
    }
    return best;
}

// From creating the page until `ready` holds after a frame; -1 past the bound.
double open(QQuickWindow& window, QQmlComponent& component, const QVariantMap& properties,
            const std::function<bool(QQuickItem*)>& ready, ShownPage* shown) {
    QElapsedTimer timer;
    timer.start();
    shown->root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    if (!shown->root) {
        std::fprintf(stderr, "remote_page_bench: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    shown->root->setParentItem(window.contentItem());
    shown->root->setSize(QSizeF(kWindow));
    QQuickItem* root = shown->root.get();
    const bool done = untilFrame(window, [&] { return ready(root); }, kBoundMs);
    const double ms = timer.nsecsElapsed() / 1e6;
    shown->scroller = scrollerOf(root);
    return done ? ms : -1;
}

void close(ShownPage& shown) {
    shown.root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool showsTiles(QQuickItem* from, const QString& prefix) {
    if (from->objectName().startsWith(prefix) && from->isVisible())
        return true;
    const QList<QQuickItem*> children = from->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem* child) { return showsTiles(child, prefix); });
}

// The pictures of the tiles on the screen: a local tile's picture once its thumbnail is known,
// a device's tile's thumbnail image (hidden until it is ready).
struct Screen {
    int pictures = 0;
    int waiting = 0;
    int failed = 0;
};

bool isPicture(QQuickItem* item) {
    if (item->objectName() == QLatin1String("picture"))
        return true;
    const QVariant source = item->property("source");
    return item->inherits("QQuickImage") && source.toUrl().toString().startsWith(QLatin1String("image://remote-thumbs/"));
}

void lookAt(QQuickItem* from, QQuickItem* scroller, Screen& screen) {
    if (isPicture(from) && from->parentItem() && from->parentItem()->isVisible()) {
        const QRectF on = from->mapRectToItem(scroller, QRectF(0, 0, from->width(), from->height()));
        if (on.bottom() > 0 && on.top() < scroller->height()) {
            ++screen.pictures;
            const int status = from->property("status").toInt();
            const bool known = !from->property("source").toUrl().isEmpty();
            if (status == 3)
                ++screen.failed;
            else if (status != 1 || !known)
                ++screen.waiting;
        }
    }
    for (QQuickItem* child : from->childItems())
        lookAt(child, scroller, screen);
}

struct Paged {
    double seconds = -1;
    int screens = 0;
    int pictures = 0;
    int failed = 0;
    double firstScreenSeconds = 0;
};

// From creating the page on the folder until every screenful, from the top to the bottom,
// showed all its pictures.
Paged pageThrough(QQuickWindow& window, QQmlComponent& component, const QVariantMap& properties, const QString& tiles) {
    Paged paged;
    QElapsedTimer timer;
    timer.start();
    ShownPage shown;
    if (open(window, component, properties, [&](QQuickItem* root) { return showsTiles(root, tiles); }, &shown) < 0 ||
        !shown.scroller)
        return paged;
    QQuickItem* scroller = shown.scroller;
    for (;;) {
        Screen screen;
        const bool complete = untilFrame(
            window,
            [&] {
                screen = {};
                lookAt(shown.root.get(), scroller, screen);
                return screen.pictures > 0 && screen.waiting == 0;
            },
            kBoundMs);
        if (!complete) {
            std::fprintf(stderr, "remote_page_bench: %d of %d pictures never came\n", screen.waiting, screen.pictures);
            close(shown);
            return paged;
        }
        if (paged.screens++ == 0)
            paged.firstScreenSeconds = timer.nsecsElapsed() / 1e9;
        paged.pictures += screen.pictures;
        paged.failed += screen.failed;
        const double top = scroller->property("originY").toDouble();
        const double end = top + scroller->property("contentHeight").toDouble() - scroller->height();
        const double y = scroller->property("contentY").toDouble();
        if (y >= end - 0.5)
            break;
        scroller->setProperty("contentY", std::min(end, y + scroller->height()));
    }
    paged.seconds = timer.nsecsElapsed() / 1e9;
    close(shown);
    return paged;
}

double sshMs(const QString& config, const QStringList& extra, const QString& folder, int files) {
    QProcess ssh;
    QElapsedTimer timer;
    timer.start();
    ssh.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-F"), config} + extra +
                                         QStringList{QStringLiteral("b"), QStringLiteral("ls"), QStringLiteral("-l"), folder});
    if (!ssh.waitForFinished(120'000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "remote_page_bench: ssh failed: %s\n", ssh.readAllStandardError().constData());
        std::exit(1);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (ssh.readAllStandardOutput().count('\n') < files) {
        std::fprintf(stderr, "remote_page_bench: ssh listed too few files\n");
        std::exit(1);
    }
    return ms;
}

bool sshControl(const QString& config, const QStringList& arguments) {
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-F"), config} + arguments);
    return ssh.waitForFinished(60'000) && ssh.exitCode() == 0;
}

int view(const QString& home, int files, int photos, int runs, const QString& sshConfig) {
    OwnHost host(home + QStringLiteral("/host-thumbs"));
    AppServices::Options options;
    options.followDesktop = false;
    AppServices services(options);
    await(services.hub().startNearby());
    waitFor([] { return readNote(QStringLiteral("b-link")).has_value(); }, 1'200'000, "the owner's link");
    const auto connecting = services.pairing().connect(*readNote(QStringLiteral("b-link")));
    auto waitClient = [](toolkit::Completer<std::shared_ptr<SecurePeerClient>> c)
        -> Task<std::shared_ptr<SecurePeerClient>> { co_return co_await c.future(); };
    const std::shared_ptr<SecurePeerClient> client = await(waitClient(connecting));
    const QString fingerprint = client->fingerprint();
    const QString ownerRoot = notesFolder() + QStringLiteral("/B/files");
    for (int run = 1; run <= runs; ++run) {
        if (!linkPhotos(home + QLatin1Char('/') + photosName(run))) {
            std::fprintf(stderr, "remote_page_bench: cannot link the photos\n");
            return 1;
        }
    }

    QQuickWindow window;
    window.resize(kWindow);
    window.show();
    QQmlEngine engine;
    QQmlComponent remote(&engine);
    remote.setData(kRemotePage, QUrl(QStringLiteral("qrc:/remote_page_bench.qml")));
    QQmlComponent local(&engine);
    local.setData(kLocalPage, QUrl(QStringLiteral("qrc:/remote_page_bench_local.qml")));
    const auto remotePage = [&](const QString& path) {
        return QVariantMap{{QStringLiteral("fingerprint"), fingerprint}, {QStringLiteral("path"), path}};
    };
    const auto showsRemoteTiles = [](QQuickItem* root) { return showsTiles(root, QStringLiteral("remoteItem:files:")); };

    // The device's page at its root first, as a person opens the device before its folders: the
    // device's storage and index are read once, as they are when the device is opened.
    ShownPage rootPage;
    if (open(window, remote, remotePage(QStringLiteral("/")),
             [](QQuickItem* root) { return showsTiles(root, QStringLiteral("remoteItem:")); }, &rootPage) < 0) {
        std::fprintf(stderr, "remote_page_bench: the device's root never showed\n");
        return 1;
    }
    close(rootPage);

    // A connection made once, as the page's link was made once.
    if (!sshControl(sshConfig, {QStringLiteral("b"), QStringLiteral("true")})) {
        std::fprintf(stderr, "remote_page_bench: ssh cannot reach the other host\n");
        return 1;
    }
    const QString notes = ownerRoot + QStringLiteral("/Notes");
    std::vector<double> opens, lists, fresh;
    for (int run = 1; run <= runs; ++run) {
        ShownPage shown;
        opens.push_back(open(window, remote, remotePage(QStringLiteral("/Notes")), showsRemoteTiles, &shown));
        close(shown);
        // Where the time goes: the listing alone over the same link, without the page.
        QElapsedTimer listing;
        listing.start();
        const qsizetype listed = await(remoteList(client, QStringLiteral("/Notes"))).size();
        const double listingMs = listing.nsecsElapsed() / 1e6;
        lists.push_back(sshMs(sshConfig, {}, notes, files));
        fresh.push_back(sshMs(sshConfig, {QStringLiteral("-o"), QStringLiteral("ControlPath=none")}, notes, files));
        std::printf("open %d: ours %.1f ms (the listing of %lld entries alone %.1f ms), ssh ls -l %.1f ms, "
                    "on a new connection %.1f ms\n",
                    run, opens.back(), static_cast<long long>(listed), listingMs, lists.back(), fresh.back());
    }
    sshControl(sshConfig, {QStringLiteral("-O"), QStringLiteral("exit"), QStringLiteral("b")});
    const double ours = median(opens), theirs = median(lists);
    std::printf("bench: device page folder open time (%d files on the other host): ours %.1f ms, ssh ls -l %.1f ms, "
                "ratio %.2f (on a new ssh connection %.1f ms)\n",
                files, ours, theirs, ours / theirs, median(fresh));

    std::vector<double> remoteSeconds, localSeconds;
    for (int run = 1; run <= runs; ++run) {
        const Paged far = pageThrough(window, remote, remotePage(QLatin1Char('/') + photosName(run)),
                                      QStringLiteral("remoteItem:files:"));
        const Paged near = pageThrough(window, local, {{QStringLiteral("folder"), home + QLatin1Char('/') + photosName(run)}},
                                       QStringLiteral("fileItem:"));
        if (far.seconds < 0 || near.seconds < 0)
            return 1;
        remoteSeconds.push_back(far.seconds);
        localSeconds.push_back(near.seconds);
        std::printf("paging %d: ours %.2f s over %d screens (first %.2f s, %d pictures, %d failed), "
                    "local %.2f s over %d screens (first %.2f s, %d pictures, %d failed)\n",
                    run, far.seconds, far.screens, far.firstScreenSeconds, far.pictures, far.failed, near.seconds,
                    near.screens, near.firstScreenSeconds, near.pictures, near.failed);
    }
    const double far = median(remoteSeconds), near = median(localSeconds);
    std::printf("bench: device page thumbnails paged time (%d photos on the other host): ours %.2f s, "
                "the file page on this computer %.2f s, ratio %.2f\n",
                photos, far, near, far / near);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const bool owner = given.size() == 6 && given.at(1) == QLatin1String("owner");
    const bool viewer = given.size() == 7 && given.at(1) == QLatin1String("viewer");
    if (!owner && !viewer) {
        std::fprintf(stderr, "usage: remote_page_bench owner NOTES FILES PHOTOS RUNS | "
                             "viewer NOTES FILES PHOTOS RUNS SSH_CONFIG\n");
        return 2;
    }
    // Settings, caches and the viewer's local folders live in a private home, never the user's.
    QTemporaryDir privateHome;
    const QString home = privateHome.path();
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toLocal8Bit());
    if (owner)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    notesFolder() = given.at(2);
    const int files = given.at(3).toInt();
    const int photos = given.at(4).toInt();
    const int runs = given.at(5).toInt();
    if (files <= 0 || photos <= 0 || runs <= 0) {
        std::fprintf(stderr, "remote_page_bench: FILES, PHOTOS and RUNS are positive numbers\n");
        return 2;
    }
    if (owner)
        return share(files, photos, runs);
    const int done = view(home, files, photos, runs, given.at(6));
    leaveNote(QStringLiteral("a-done"));
    return done;
}
