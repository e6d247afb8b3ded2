/*
 * Presents one SpaceService, this computer's or a connected device's, as values for QML, and
 * starts its scans, refreshes and cleanings. The getters read the service on each call and give
 * neutral values without one. attach() is where the page changes service: it moves the changed()
 * connection over, drops the busy marks and announces new values. Work runs in detached coroutines
 * that hold QPointers, so the page may go before they end. A cleaning passes from clean() through
 * runClean() and quickJob() to finishClean().
 */
#include "app/presentation/space/space_page_model.h"

#include "app/presentation/space/space_page_texts.h"

#include "app/core/async/detached.h"
#include "app/presentation/space/space_context.h"
#include "app/presentation/context/remote_spaces.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/files/local_files_service.h"
#include "app/services/space/space_service.h"

#include <QGuiApplication>

namespace parvolan {

namespace {

const QString kSpacePageTag = QStringLiteral("SpacePage");

// An empty name makes the texts speak of this computer; a missing service reads the same way.
QString remoteNameOf(const SpaceService* service) {
    return service ? service->remoteName().value_or(QString()) : QString();
}

// The caller makes sure the service exists at the start. The name is read before the scan because
// the failure message needs it at a point where the service may be gone.
Task<void> scanAndTell(QPointer<SpacePageModel> page, QPointer<SpaceService> service) {
    const QString name = remoteNameOf(service);
    try {
        co_await service->scan();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Space scan failed: ") + QString::fromUtf8(e.what()), kSpacePageTag);
        // The failure is logged in either case, but the toast only makes sense while the page is
        // there.
        if (page)
            VelkToasts::showInRun(QStringLiteral("Could not reach ") + (name.isEmpty() ? QStringLiteral("it") : name) +
                                      QStringLiteral(". Try again in a moment"),
                                  VelkToasts::Tone::Warning);
    }
}

// The service is checked again after the first await, since it may have been destroyed while its
// storage figures were being read.
Task<void> refreshAndRecheck(QPointer<SpaceService> service) {
    co_await service->refreshStorage();
    if (service)
        co_await service->recheckAccess();
}

// The job of a one-tap cleaning: what it tells when it ends, if anything.
Task<std::optional<SpacePageTexts::Outcome>> quickJob(QPointer<SpaceService> service, SpaceKind kind) {
    // App caches go through a call of their own that takes no item list.
    if (kind == SpaceKind::appCaches) {
        const std::optional<qint64> freed = co_await service->clearAppCaches();
        // No figure means there is nothing to tell, so runClean() shows no toast.
        if (!freed)
            co_return std::nullopt;
        co_return SpacePageTexts::Outcome{LocalFilesService::formatSize(*freed) + QStringLiteral(" freed"), false};
    }
    const std::optional<SpaceFinding> finding = service->finding(kind);
    // Read before the await, because the service may be gone once the cleaning has ended.
    const bool thisComputer = !service->isRemote();
    // Worked out before the await: GCC destroys a temporary of a co_await expression twice.
    QList<SpaceItem> items = finding ? finding->items : QList<SpaceItem>{};
    const SpaceCleaned result = co_await service->clean(kind, std::move(items));
    co_return SpacePageTexts::quickOutcome(kind, result, thisComputer);
}

} // namespace

SpacePageModel::SpacePageModel(QObject* parent)
    : SpacePageModel(SpaceContext::current().space, parent) {}

SpacePageModel::SpacePageModel(SpaceService* service, QObject* parent)
    : QObject(parent) {
    // Comes first so that the page has its service before a change of application state can call
    // resumed().
    attach(service);
    // There is no application object to watch when the model is used without a QGuiApplication.
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            resumed();
    });
}

SpacePageModel::~SpacePageModel() = default;

void SpacePageModel::setDevice(const QString& fingerprint) {
    if (fingerprint == m_device)
        return;
    m_device = fingerprint;
    const RemoteSpaces* remotes = SpaceContext::current().remoteSpaces;
    // m_held keeps a remote service alive while it is shown, and assigning it lets go of the
    // previous one. If that destroys the old service, m_service turns null by itself and attach()
    // has nothing to disconnect.
    m_held = fingerprint.isEmpty() || !remotes || !remotes->of ? nullptr : remotes->of(fingerprint);
    // A device without a service attaches null: the page shows empty values, not this computer's.
    attach(fingerprint.isEmpty() ? SpaceContext::current().space : m_held.get());
    emit deviceChanged();
}

void SpacePageModel::attach(SpaceService* service) {
    // Without this, changes of the service shown before would go on waking the page.
    if (m_service)
        disconnect(m_service, nullptr, this, nullptr);
    m_service = service;
    // The marks name cleanings of the previous service and would show the same kinds as busy on
    // the new one.
    m_busy.clear();
    if (service)
        connect(service, &SpaceService::changed, this, &SpacePageModel::changed);
    emit changed();
}

QString SpacePageModel::title() const {
    return SpacePageTexts::title(remoteNameOf(m_service));
}

QString SpacePageModel::caption() const {
    // Without a service the caption reads "Nothing big to clean right now".
    if (!m_service)
        return SpacePageTexts::caption(false, std::nullopt, 0, {});
    return SpacePageTexts::caption(m_service->scanning(), m_service->progress(), m_service->canFree(),
                                   remoteNameOf(m_service));
}

bool SpacePageModel::scanning() const {
    return m_service && m_service->scanning();
}

QVariantMap SpacePageModel::header() const {
    // Unknown storage still gives a full header map, with a dash as its figure, so QML finds the
    // same keys in both cases.
    const SpacePageTexts::Header header = m_service ? SpacePageTexts::header(m_service->storage(), m_service->canFree())
                                                    : SpacePageTexts::header(std::nullopt, 0);
    return {{QStringLiteral("known"), header.known},         {QStringLiteral("figure"), header.figure},
            {QStringLiteral("unit"), header.unit},           {QStringLiteral("usedLine"), header.usedLine},
            {QStringLiteral("usedRatio"), header.usedRatio}, {QStringLiteral("low"), header.low},
            {QStringLiteral("badge"), header.badge},         {QStringLiteral("canFreeLine"), header.canFreeLine}};
}

// The kind travels as its name, so that QML can hand it back to clean() and busy(), which take
// names.
QVariantMap SpacePageModel::entryOf(const SpaceFinding& finding) {
    const SpaceKindLook look = SpacePageTexts::look(finding.kind);
    return {{QStringLiteral("kind"), spaceKindName(finding.kind)},
            {QStringLiteral("title"), look.title},
            {QStringLiteral("description"), look.description},
            {QStringLiteral("tint"), look.tint},
            {QStringLiteral("icon"), look.icon},
            {QStringLiteral("line"), SpacePageTexts::quickLine(finding)},
            {QStringLiteral("button"), SpacePageTexts::quickButton(finding.kind)},
            {QStringLiteral("size"), LocalFilesService::formatSize(finding.bytes())},
            {QStringLiteral("meta"), SpacePageTexts::findingMeta(finding)}};
}

QVariantList SpacePageModel::quick() const {
    QVariantList rows;
    if (!m_service)
        return rows;
    for (const SpaceFinding& finding : m_service->findings()) {
        if (!SpacePageTexts::isQuick(finding.kind))
            continue;
        QVariantMap row = entryOf(finding);
        // Added here and not in entryOf(), which is static and cannot see m_busy. The name must be
        // the one clean() inserts, or the row would not show as busy.
        row.insert(QStringLiteral("busy"), busy(spaceKindName(finding.kind)));
        rows.append(row);
    }
    return rows;
}

QVariantList SpacePageModel::look() const {
    QVariantList rows;
    if (!m_service)
        return rows;
    QList<SpaceFinding> look;
    // Unused apps are left out because unused() and unusedEntry() present them on their own.
    for (const SpaceFinding& finding : m_service->findings())
        if (!SpacePageTexts::isQuick(finding.kind) && finding.kind != SpaceKind::unusedApps)
            look.append(finding);
    // Largest first. The sort is stable, so findings of equal size keep the service's order and do
    // not swap places between rebuilds.
    std::stable_sort(look.begin(), look.end(),
                     [](const SpaceFinding& a, const SpaceFinding& b) { return a.bytes() > b.bytes(); });
    for (const SpaceFinding& finding : look)
        rows.append(entryOf(finding));
    return rows;
}

QString SpacePageModel::unused() const {
    const std::optional<SpaceFinding> apps = m_service ? m_service->finding(SpaceKind::unusedApps) : std::nullopt;
    if (!apps)
        return {};
    // Access is asked before the items are looked at, so a withheld list reads "access" even when
    // it holds nothing.
    if (!m_service->usageAccess())
        return QStringLiteral("access");
    return apps->items.isEmpty() ? QString() : QStringLiteral("card");
}

QVariantMap SpacePageModel::unusedEntry() const {
    const std::optional<SpaceFinding> apps = m_service ? m_service->finding(SpaceKind::unusedApps) : std::nullopt;
    return apps ? entryOf(*apps) : QVariantMap{};
}

// False without a service and during a scan, so the page does not call a device clean before it
// has been looked at.
bool SpacePageModel::nothing() const {
    return m_service && !m_service->scanning() && m_service->findings().isEmpty();
}

void SpacePageModel::start() {
    if (m_service)
        startDetached(scanAndTell(this, m_service), kSpacePageTag);
}

void SpacePageModel::resumed() {
    if (m_service)
        startDetached(refreshAndRecheck(m_service), kSpacePageTag);
}

void SpacePageModel::clean(const QString& kindName) {
    const std::optional<SpaceKind> kind = spaceKindFromName(kindName);
    // A name that is no kind is ignored, like a second tap while the first cleaning runs.
    if (!m_service || !kind || m_busy.contains(kindName))
        return;
    // The mark goes in before the job starts, so the row shows busy at once and a further tap is
    // stopped above.
    m_busy.insert(kindName);
    emit changed();
    startDetached(runClean(this, m_service, *kind, kindName), kSpacePageTag);
}

// The job's parameters are plain values: the page may go while it runs.
Task<void> SpacePageModel::runClean(QPointer<SpacePageModel> page, QPointer<SpaceService> service, SpaceKind kind,
                                    QString name) {
    // The exception is kept, not left to escape, so that finishClean() runs after a failure too;
    // otherwise the row would stay busy. It is then rethrown for the detached runner.
    std::exception_ptr failure;
    try {
        const std::optional<SpacePageTexts::Outcome> outcome = co_await quickJob(service, kind);
        if (outcome && page)
            VelkToasts::showInRun(outcome->message,
                                  outcome->warning ? VelkToasts::Tone::Warning : VelkToasts::Tone::Success);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked anew, since the page may have gone during the cleaning.
    if (page)
        page->finishClean(name);
    if (failure)
        std::rethrow_exception(failure);
}

void SpacePageModel::finishClean(const QString& kind) {
    // The mark is removed before the signals, so whoever reacts to them already sees the kind as
    // not busy.
    m_busy.remove(kind);
    emit changed();
    emit cleaned(kind);
}

QString SpacePageModel::emptyTrashText() const {
    const std::optional<SpaceFinding> trash = m_service ? m_service->finding(SpaceKind::trash) : std::nullopt;
    // A missing finding counts as 0 bytes, which gives the wording without a size.
    return SpacePageTexts::emptyTrashText(trash ? trash->bytes() : 0);
}

void SpacePageModel::openUsageAccess() {
    if (m_service)
        startDetached(m_service->openUsageAccess(), kSpacePageTag);
}

} // namespace parvolan
