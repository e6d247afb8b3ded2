/*
 * Backs the review page of one kind of finding: it turns the service's current items into lines
 * for QML, keeps which paths are ticked, and runs deletions and uninstalls. The items are not
 * stored here; getters that need them ask the service again, and the single changed signal makes
 * QML reread them. A deletion or uninstall marks itself as running, awaits the service in a
 * detached coroutine, then returns to the page through a finish method that clears the mark.
 */
#include "app/presentation/space/space_review_model.h"

#include "app/presentation/space/space_page_model.h"
#include "app/presentation/space/space_page_texts.h"

#include "app/core/async/detached.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/files/local_files_service.h"
#include "app/services/space/space_service.h"

namespace parvolan {

namespace {

const QString kSpaceReviewTag = QStringLiteral("SpaceReview");

// Keeps the part before the last slash: "/home/a/b.txt" gives "/home/a". With the only slash in
// front, as in "/b.txt", or with no slash at all, it gives "/".
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

SpaceReviewModel::SpaceReviewModel(QObject* parent)
    : QObject(parent) {}

SpaceReviewModel::SpaceReviewModel(SpaceService* service, SpaceKind kind, Clock clock, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_clock(std::move(clock)) {
    attach(service);
}

SpaceReviewModel::~SpaceReviewModel() = default;

void SpaceReviewModel::setSpace(SpacePageModel* space) {
    if (space == m_space)
        return;
    m_space = space;
    attach(space ? space->service() : nullptr);
}

QString SpaceReviewModel::kindName() const {
    return m_kind ? spaceKindName(*m_kind) : QString();
}

void SpaceReviewModel::setKind(const QString& name) {
    const std::optional<SpaceKind> kind = spaceKindFromName(name);
    if (kind == m_kind)
        return;
    m_kind = kind;
    seedPicks();
    emit changed();
}

void SpaceReviewModel::attach(SpaceService* service) {
    // Without this the old service's changes would still emit changed() here. The pointer is null
    // if that service is already gone.
    if (m_service)
        disconnect(m_service, nullptr, this, nullptr);
    m_service = service;
    if (service)
        connect(service, &SpaceService::changed, this, &SpaceReviewModel::changed);
    seedPicks();
    emit changed();
}

// Called from both attach() and setKind(), as either may come first, and does nothing until
// service and kind are both there. The flag makes it a one-time step, so ticks the user removed do
// not come back with a later call.
void SpaceReviewModel::seedPicks() {
    if (m_seeded || !m_service || !m_kind)
        return;
    m_seeded = true;
    for (const SpaceItem& item : items())
        if (item.picked && !SpacePageTexts::locked(item))
            m_picked.insert(item.path);
}

std::optional<SpaceFinding> SpaceReviewModel::finding() const {
    if (!m_service || !m_kind)
        return std::nullopt;
    return m_service->finding(*m_kind);
}

QList<SpaceItem> SpaceReviewModel::items() const {
    const std::optional<SpaceFinding> found = finding();
    return found ? found->items : QList<SpaceItem>{};
}

QString SpaceReviewModel::title() const {
    return m_kind ? SpacePageTexts::look(*m_kind).title : QString();
}

QString SpaceReviewModel::subtitle() const {
    return m_kind ? SpacePageTexts::reviewSubtitle(*m_kind, finding()) : QString();
}

QVariantMap SpaceReviewModel::lineOf(const SpaceItem& item) const {
    // The fallback only gives the look a kind to work with: the items come from finding(), which
    // has none without a kind or a service. That is also why m_service is used unchecked below.
    const SpaceKind kind = m_kind.value_or(SpaceKind::bigFiles);
    const SpaceKindLook look = SpacePageTexts::look(kind);
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    QString icon;
    if (apps()) {
        // For apps the item's path is the package name. The icon travels inside the line as a data
        // URL, and stays empty when the service has none.
        if (const std::optional<QByteArray> bytes = m_service->iconOf(item.path))
            icon = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes->toBase64());
    }
    return {{QStringLiteral("heading"), QString()},
            {QStringLiteral("path"), item.path},
            {QStringLiteral("name"), SpacePageTexts::itemName(item)},
            {QStringLiteral("meta"), SpacePageTexts::itemMeta(item, kind, now)},
            {QStringLiteral("place"), apps() ? QString() : m_service->placeOf(folderOf(item.path))},
            {QStringLiteral("size"), item.size},
            {QStringLiteral("modified"), item.modified},
            {QStringLiteral("folder"), item.folder},
            {QStringLiteral("apps"), apps()},
            {QStringLiteral("tint"), look.tint},
            {QStringLiteral("glyph"), look.icon},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("locked"), SpacePageTexts::locked(item)},
            {QStringLiteral("picked"), m_picked.contains(item.path)},
            {QStringLiteral("removing"), m_removing.contains(item.path)}};
}

QVariantList SpaceReviewModel::lines() const {
    QVariantList lines;
    for (const SpacePageTexts::ReviewLine& line : SpacePageTexts::reviewLines(finding())) {
        if (line.item)
            lines.append(lineOf(*line.item));
        else
            lines.append(QVariantMap{{QStringLiteral("heading"), line.heading}});
    }
    return lines;
}

bool SpaceReviewModel::canPick() const {
    if (apps())
        return false;
    const QList<SpaceItem> all = items();
    return std::any_of(all.cbegin(), all.cend(), [](const SpaceItem& item) { return !SpacePageTexts::locked(item); });
}

// Locked items count as ticked, since they never can be: two ticked copies beside a locked one
// give true. An empty list gives true as well; canPick() tells that case apart.
bool SpaceReviewModel::allPicked() const {
    const QList<SpaceItem> all = items();
    return std::all_of(all.cbegin(), all.cend(), [this](const SpaceItem& item) {
        return SpacePageTexts::locked(item) || m_picked.contains(item.path);
    });
}

bool SpaceReviewModel::canDelete() const {
    return !apps() && !items().isEmpty();
}

// Counts over the current items rather than taking the size of m_picked, which may still hold
// paths that left the finding. With three ticked paths and one of them gone from the service, it
// gives 2.
int SpaceReviewModel::pickedCount() const {
    int count = 0;
    for (const SpaceItem& item : items())
        count += m_picked.contains(item.path) ? 1 : 0;
    return count;
}

qint64 SpaceReviewModel::pickedBytes() const {
    qint64 bytes = 0;
    for (const SpaceItem& item : items())
        bytes += m_picked.contains(item.path) ? item.size : 0;
    return bytes;
}

QString SpaceReviewModel::deleteLabel() const {
    const int count = pickedCount();
    if (count == 0)
        return QStringLiteral("Tick what can go");
    return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" · ") +
           LocalFilesService::formatSize(pickedBytes());
}

void SpaceReviewModel::toggle(const QString& path) {
    if (m_deleting || apps())
        return;
    const QList<SpaceItem> all = items();
    const auto item = std::find_if(all.cbegin(), all.cend(), [&](const SpaceItem& each) { return each.path == path; });
    if (item == all.cend() || SpacePageTexts::locked(*item))
        return;
    if (!m_picked.remove(path))
        m_picked.insert(path);
    emit changed();
}

void SpaceReviewModel::all(bool on) {
    m_picked.clear();
    if (on)
        for (const SpaceItem& item : items())
            if (!SpacePageTexts::locked(item))
                m_picked.insert(item.path);
    emit changed();
}

QVariant SpaceReviewModel::deleteQuestion() const {
    const int count = pickedCount();
    if (count == 0)
        return {};
    return QVariantMap{{QStringLiteral("title"), SpacePageTexts::deleteTitle(count)},
                       {QStringLiteral("message"), SpacePageTexts::deleteText(pickedBytes())}};
}

void SpaceReviewModel::deletePicked() {
    QList<SpaceItem> picked;
    for (const SpaceItem& item : items())
        if (m_picked.contains(item.path))
            picked.append(item);
    if (picked.isEmpty() || m_deleting || !m_service || !m_kind)
        return;
    // Set before the run starts, so a second call returns above and toggle() leaves the ticks
    // alone until finishDelete().
    m_deleting = true;
    emit changed();
    startDetached(runDelete(this, m_service, *m_kind, std::move(picked)), kSpaceReviewTag);
}

Task<void> SpaceReviewModel::runDelete(QPointer<SpaceReviewModel> page, QPointer<SpaceService> service, SpaceKind kind,
                                       QList<SpaceItem> items) {
    std::optional<SpaceCleaned> result;
    std::exception_ptr failure;
    try {
        result = co_await service->clean(kind, std::move(items));
    } catch (...) {
        // The exception is kept rather than let through, so that the page leaves its deleting
        // state first; it is thrown on to the detached runner afterwards.
        failure = std::current_exception();
    }
    // The page may have gone during the wait, and the run then ends without it. Null tells
    // finishDelete() that there is no result.
    if (page)
        page->finishDelete(result ? &*result : nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

void SpaceReviewModel::finishDelete(const SpaceCleaned* result) {
    if (result) {
        // Only paths reported gone lose their tick; the others stay ticked for another try.
        // Without a result all ticks stay and no toast shows.
        for (const QString& path : result->gone)
            m_picked.remove(path);
        const SpacePageTexts::Outcome outcome = SpacePageTexts::deleteOutcome(*result);
        VelkToasts::showInRun(outcome.message, outcome.warning ? VelkToasts::Tone::Warning : VelkToasts::Tone::Success);
    }
    // Cleared before changed(), so that QML finds deleting false when it rereads.
    m_deleting = false;
    emit changed();
    emit deleted();
    // Locked copies do not keep the page open: with just the kept copy of a duplicate group left,
    // or nothing at all, it closes. A run without a result never closes it.
    const QList<SpaceItem> left = items();
    if (result && std::none_of(left.cbegin(), left.cend(),
                               [](const SpaceItem& item) { return !SpacePageTexts::locked(item); }))
        emit closeWanted();
}

void SpaceReviewModel::uninstall(const QString& package) {
    // Each package has its own mark, so several can be removed side by side, while a second tap on
    // the same one does nothing.
    if (!m_service || m_removing.contains(package))
        return;
    const QList<SpaceItem> all = items();
    const auto item = std::find_if(all.cbegin(), all.cend(), [&](const SpaceItem& each) { return each.path == package; });
    if (item == all.cend())
        return;
    m_removing.insert(package);
    emit changed();
    // The run gets its own copy of the item, as it outlives the list searched here.
    startDetached(runUninstall(this, m_service, *item), kSpaceReviewTag);
}

Task<void> SpaceReviewModel::runUninstall(QPointer<SpaceReviewModel> page, QPointer<SpaceService> service, SpaceItem item) {
    std::exception_ptr failure;
    try {
        const bool gone = co_await service->uninstall(item.path);
        if (gone && page)
            VelkToasts::showInRun(item.label.value_or(item.path) + QStringLiteral(" removed · ") +
                                      LocalFilesService::formatSize(item.size) + QStringLiteral(" freed"),
                                  VelkToasts::Tone::Success);
    } catch (...) {
        failure = std::current_exception();
    }
    // Also reached after a false answer or an exception, or the line would show as being removed
    // for good.
    if (page)
        page->finishUninstall(item.path);
    if (failure)
        std::rethrow_exception(failure);
}

void SpaceReviewModel::finishUninstall(const QString& package) {
    m_removing.remove(package);
    emit changed();
}

} // namespace parvolan
