/*
 * Carries file drags both ways over one platform channel. An outgoing drag sends the host a list
 * of paths, or a numbered promise whose writer is kept for when the host asks for the items. For
 * an incoming drag the host reports points; the zone found there is highlighted, and a drop is
 * handed to its zone as a detached task that answers the host when the work ends. Host arguments
 * are loosely typed, so small helpers check value types before use. The channel handler is
 * installed by the first drag or zone registration.
 */
#include "app/platform/velk_file_drag.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

#include <QDir>
#include <QPointer>

#include <cmath>
#include <limits>

namespace parvolan {

namespace {

const QString kFileDragChannel = QStringLiteral("parvolan/files");
const QString kVelkFileDragTag = QStringLiteral("VelkFileDrag");

// Type and value must both match, so a missing value or a number matches neither true nor false.
// That lets a caller choose the default: `!isExactly(v, false)` reads a missing flag as true,
// `isExactly(v, true)` reads it as false.
bool isExactly(const QVariant& value, bool flag) {
    return value.typeId() == QMetaType::Bool && value.toBool() == flag;
}

QStringList textsOf(const QVariant& value) {
    QStringList texts;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return texts;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString && !item.toString().isEmpty())
            texts.append(item.toString());
    }
    return texts;
}

// A missing or odd coordinate gives a point no zone contains.
QPointF pointOf(const QVariantMap& arguments) {
    const auto coordinate = [&](const QString& key) {
        const QVariant value = arguments.value(key);
        const int type = value.typeId();
        if (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong)
            return value.toDouble();
        return std::numeric_limits<double>::infinity();
    };
    return {coordinate(QStringLiteral("x")), coordinate(QStringLiteral("y"))};
}

bool isFinite(QPointF point) {
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// Works on the text alone: "/a/b/" and "/a/./b" both become "/a/b", so paths can be compared as
// strings. Links are not resolved.
QString cleaned(const QString& path) {
    return QDir::cleanPath(path);
}

QVariantMap dragArgument(const QStringList& paths) {
    return QVariantMap{{QStringLiteral("paths"), paths}};
}

QVariantMap promiseArgument(int id, const QList<VelkPromisedItem>& items) {
    QVariantList list;
    for (const VelkPromisedItem& item : items)
        list.append(QVariantMap{{QStringLiteral("name"), VelkFileDrag::safeName(item.name)},
                                {QStringLiteral("isDirectory"), item.isDirectory}});
    return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("items"), list}};
}

Task<void> dropInto(VelkDropZone* zone, QStringList paths, bool copy, toolkit::MethodResult result) {
    // A drop that failed is not reported as taken: a source that moved its files would
    // otherwise delete what never arrived.
    bool taken = false;
    try {
        co_await zone->onDrop(paths, copy);
        taken = true;
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Could not drop the files on a folder"), kVelkFileDragTag, e);
    } catch (...) {
        LoggingService::error(QStringLiteral("Could not drop the files on a folder"), kVelkFileDragTag,
                              QStringLiteral("unknown error"));
    }
    result.success(taken);
}

// The writer is taken by value, so it stays alive in this coroutine while its task runs, even if
// its promise is dropped from the map meanwhile. The host gets its answer only after the writer
// ends.
Task<void> writePromised(VelkFileDrag::Writer writer, int index, QString path, toolkit::MethodResult result) {
    try {
        co_await writer(index, path);
        result.success();
    } catch (const std::exception& e) {
        result.error(QStringLiteral("failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        LoggingService::error(QStringLiteral("A promised file failed"), kVelkFileDragTag,
                              QStringLiteral("unknown error"));
        result.error(QStringLiteral("failed"), QStringLiteral("unknown error"));
    }
}

} // namespace

VelkFileDrag::VelkFileDrag(QObject* parent) : QObject(parent) {}

VelkFileDrag::~VelkFileDrag() {
    if (m_listening)
        PlatformChannels::method(kFileDragChannel).setMethodCallHandler({});
}

QString VelkFileDrag::safeName(const QString& name) {
    // These two names are tested whole because the loop below lets dots through: ".." becomes "_",
    // "a/b" becomes "a_b", and "..x" stays as it is.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("_");
    QString safe = name;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return safe;
}

QStringList VelkFileDrag::keep(const QStringList& paths, const QString& folder, bool copy) {
    const QString target = cleaned(folder);
    QStringList kept;
    for (const QString& path : paths) {
        const QString item = cleaned(path);
        if (item == target)
            continue;
        // The trailing slash makes the test stop at a folder boundary: "/a/b" is refused for the
        // target "/a/b/c" but not for "/a/bc". The root already ends in a slash, and "//" would
        // match no cleaned target.
        const QString prefix = item.endsWith(QLatin1Char('/')) ? item : item + QLatin1Char('/');
        if (target.startsWith(prefix))
            continue;
        const qsizetype slash = item.lastIndexOf(QLatin1Char('/'));
        // For "/x.txt" the slash is at 0 and left(0) would be empty, so the parent is given as
        // "/". Moving "/a/x.txt" into "/a" is skipped, while copying it there is kept.
        const QString parent = slash <= 0 ? QStringLiteral("/") : item.left(slash);
        if (!copy && parent == target)
            continue;
        kept.append(path);
    }
    return kept;
}

void VelkFileDrag::listen() {
    if (m_listening)
        return;
    m_listening = true;
    PlatformChannels::method(kFileDragChannel)
        .setMethodCallHandler(
            [this](const toolkit::MethodCall& call, toolkit::MethodResult result) { handle(call, result); });
}

Task<void> VelkFileDrag::start(QStringList paths) {
    if (paths.isEmpty())
        co_return;
    listen();
    const QVariantMap arguments = dragArgument(paths);
    co_await callOrUnavailable(kFileDragChannel, QStringLiteral("startDrag"), arguments);
}

Task<void> VelkFileDrag::startPromised(QList<VelkPromisedItem> items, Writer writer) {
    if (items.isEmpty())
        co_return;
    listen();
    const int id = ++m_promiseCounter;
    // The writer is stored before the host hears of the drag, so a write request can find it by id
    // at once.
    m_promises.insert(id, std::move(writer));
    // QMap is ordered by key and ids rise, so begin() is the oldest promise: storing id 9 while 1
    // to 8 are present drops 1.
    while (m_promises.size() > kMaxPromises)
        m_promises.erase(m_promises.begin());
    const QVariantMap arguments = promiseArgument(id, items);
    // The drag may be gone by the time the host answers.
    const QPointer<VelkFileDrag> self(this);
    try {
        co_await PlatformChannels::method(kFileDragChannel)
            .call(QStringLiteral("startPromiseDrag"), arguments);
    } catch (const toolkit::MissingPluginException& e) {
        LoggingService::debug(
            QStringLiteral("startPromiseDrag unavailable: %1").arg(QString::fromUtf8(e.what())),
            kVelkFileDragTag);
    } catch (const toolkit::PlatformException& e) {
        LoggingService::debug(QStringLiteral("startPromiseDrag failed: %1").arg(e.code()), kVelkFileDragTag);
        if (self)
            self->m_promises.remove(id);
    }
}

void VelkFileDrag::registerZone(VelkDropZone* zone) {
    listen();
    if (!m_zones.contains(zone))
        m_zones.append(zone);
}

void VelkFileDrag::unregisterZone(VelkDropZone* zone) {
    m_zones.removeAll(zone);
    if (m_hovered == zone)
        m_hovered = nullptr;
}

void VelkFileDrag::setHitTest(HitTest hitTest) {
    m_hitTest = std::move(hitTest);
}

// Returns the first zone under the point that can take at least one of the paths. When no paths
// are known the path test is skipped, so a zone can highlight before the host names the files.
VelkDropZone* VelkFileDrag::zoneAt(QPointF point, const QStringList& paths, bool copy, bool own) const {
    if (m_zones.isEmpty() || !isFinite(point))
        return nullptr;
    QList<VelkDropZone*> hits;
    if (m_hitTest) {
        hits = m_hitTest(point);
    } else {
        for (auto it = m_zones.crbegin(); it != m_zones.crend(); ++it) {
            if ((*it)->contains(point))
                hits.append(*it);
        }
    }
    for (VelkDropZone* zone : hits) {
        // A custom hit test may return zones that are no longer registered, so membership is
        // tested before the pointer is used.
        if (!m_zones.contains(zone) || !zone->takesDrops())
            continue;
        if (own && !zone->acceptsOwn())
            continue;
        if (!paths.isEmpty() && keep(paths, zone->folder(), copy).isEmpty())
            continue;
        return zone;
    }
    return nullptr;
}

void VelkFileDrag::hover(VelkDropZone* zone) {
    if (zone == m_hovered)
        return;
    VelkDropZone* old = std::exchange(m_hovered, zone);
    if (old && m_zones.contains(old))
        old->setHovering(false);
    if (zone)
        zone->setHovering(true);
}

void VelkFileDrag::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariantMap arguments = call.argumentMap();
    const QString& method = call.method;
    if (method == QLatin1String("dragOver")) {
        // The host may leave the paths out of a report; the last list then stays in force until a
        // drag exit or a drop clears it.
        if (arguments.contains(QStringLiteral("paths")))
            m_dragging = textsOf(arguments.value(QStringLiteral("paths")));
        m_own = isExactly(arguments.value(QStringLiteral("own")), true);
        m_copy = !isExactly(arguments.value(QStringLiteral("copy")), false);
        VelkDropZone* zone = zoneAt(pointOf(arguments), m_dragging, m_copy, m_own);
        hover(zone);
        result.success(zone != nullptr);
    } else if (method == QLatin1String("dragExit")) {
        hover(nullptr);
        m_dragging.clear();
        result.success();
    } else if (method == QLatin1String("drop")) {
        answerDrop(arguments, result);
    } else if (method == QLatin1String("dragEnded")) {
        const QStringList paths = textsOf(arguments.value(QStringLiteral("paths")));
        if (!paths.isEmpty())
            emit movedAway(paths);
        result.success();
    } else if (method == QLatin1String("writePromise")) {
        answerWrite(arguments, result);
    } else {
        result.notImplemented();
    }
}

void VelkFileDrag::answerDrop(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const QStringList paths = textsOf(arguments.value(QStringLiteral("paths")));
    // A drop without a copy flag copies, as the drag over the window showed it.
    const bool copy = !isExactly(arguments.value(QStringLiteral("copy")), false);
    const bool own = isExactly(arguments.value(QStringLiteral("own")), true);
    // The zone is looked up again from the drop's own arguments rather than taken from the hover,
    // so the outcome does not depend on an earlier dragOver.
    VelkDropZone* zone = zoneAt(pointOf(arguments), paths, copy, own);
    hover(nullptr);
    m_dragging.clear();
    const QStringList kept = zone ? keep(paths, zone->folder(), copy) : QStringList();
    // zoneAt() can return a zone for an empty list, so a drop without usable paths is turned down
    // here, before any task starts.
    if (kept.isEmpty()) {
        result.success(false);
        return;
    }
    startDetached(dropInto(zone, kept, copy, result), kVelkFileDragTag);
}

void VelkFileDrag::answerWrite(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const QVariant id = arguments.value(QStringLiteral("id"));
    const QVariant index = arguments.value(QStringLiteral("index"));
    const QVariant path = arguments.value(QStringLiteral("path"));
    const auto isInt = [](const QVariant& v) {
        return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
    };
    // constEnd() stands for an unknown, dropped or mistyped id alike, and is ruled out before the
    // iterator is dereferenced. The entry stays in the map after use, since one drag can ask for
    // several items.
    const auto writer = isInt(id) ? m_promises.constFind(id.toInt()) : m_promises.constEnd();
    if (writer == m_promises.constEnd() || !isInt(index) || path.typeId() != QMetaType::QString) {
        result.error(QStringLiteral("gone"), QStringLiteral("That drag is over. Drag the files again."));
        return;
    }
    startDetached(writePromised(*writer, index.toInt(), path.toString(), result), kVelkFileDragTag);
}

} // namespace parvolan
