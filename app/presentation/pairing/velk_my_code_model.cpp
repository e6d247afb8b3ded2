/*
 * Keeps a code link ready to show, with a countdown to its expiry. Each load fetches a link from
 * the source, stores the link or the failure, and then schedules the next load ahead of the
 * expiry. Retries, a changed web address and debounced source changes go through the same load,
 * and the newest one wins. The one-second tick runs just while the model is shown and an expiry is
 * known, but the reload timer keeps going when it is hidden.
 */
#include "app/presentation/pairing/velk_my_code_model.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/host_port.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/pairing/pairing_context.h"
#include "app/services/device_links/device_links.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

namespace parvolan {

namespace {

const QString kVelkMyCodeModelTag = QStringLiteral("VelkMyCode");

VelkMyCodeSource linksSource() {
    VelkMyCodeSource source;
    // The links are looked up anew at each call, so the source follows whatever the context holds
    // at that moment, including nothing.
    source.link = [](std::optional<QString> webAddress) -> Task<QString> {
        DeviceLinks* links = PairingContext::current().links;
        if (!links)
            throw FileSystemException(QStringLiteral("Nearby service stopped"));
        co_return co_await links->myCodeLink(std::move(webAddress));
    };
    source.expiry = []() -> std::optional<QDateTime> {
        const DeviceLinks* links = PairingContext::current().links;
        if (!links || !links->codeExpires().isValid())
            return std::nullopt;
        return links->codeExpires();
    };
    source.now = [] { return QDateTime::currentDateTime(); };
    return source;
}

std::optional<VelkMyCodeSource>& testSource() {
    static std::optional<VelkMyCodeSource> source;
    return source;
}

// `std::invalid_argument` is the one failure read as a refused address; `load` answers it by
// asking again without the address.
bool refusesAddress(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The failure's own sentence for the owner, or an empty one when it has none.
QString sentenceOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (...) {
        LoggingService::warning(QStringLiteral("Could not make the code link"), kVelkMyCodeModelTag,
                                LogError(std::current_exception()).text);
        // Empty still counts as a failure: `errorText` shows the generic sentence for it, while an
        // unset error shows nothing.
        return {};
    }
}

std::unique_ptr<KitTimer> qtTimer() {
    return std::make_unique<QtKitTimer>();
}

} // namespace

void VelkMyCodeModel::setDefaultSourceForTesting(std::optional<VelkMyCodeSource> source) {
    testSource() = std::move(source);
}

// Loads at once and follows the device links. The constructor taking a source and timers does
// neither, so whoever uses it has to call `start`.
VelkMyCodeModel::VelkMyCodeModel(QObject* parent)
    : VelkMyCodeModel(testSource().value_or(linksSource()), qtTimer, parent) {
    if (DeviceLinks* links = PairingContext::current().links)
        connect(links, &DeviceLinks::changed, this, &VelkMyCodeModel::sourceChanged);
    start();
}

VelkMyCodeModel::VelkMyCodeModel(VelkMyCodeSource source, TimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_reload(timers())
    , m_tick(timers())
    , m_debounce(timers()) {}

VelkMyCodeModel::~VelkMyCodeModel() {
    *m_alive = false;
}

std::optional<QString> VelkMyCodeModel::hostPort(const QString& address) {
    return hostPortOf(address);
}

QString VelkMyCodeModel::countdownText(const std::optional<QDateTime>& expires, const QDateTime& now) {
    if (!expires)
        return {};
    // With 125 seconds left this gives "New code in 2:05"; at zero or past the expiry the text is
    // empty.
    const qint64 left = now.secsTo(*expires);
    if (left <= 0)
        return {};
    return QStringLiteral("New code in %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

int VelkMyCodeModel::refreshDelayMs(const QDateTime& expires, const QDateTime& now) {
    // Aims at `kLeadSeconds` before the expiry. The lower bound keeps an expiry that is close or
    // already past from causing reloads in a tight loop.
    const qint64 delay = now.msecsTo(expires) - kLeadSeconds * 1000;
    return int(std::max<qint64>(delay, kMinimumDelaySeconds * 1000));
}

void VelkMyCodeModel::start() {
    startDetached(load(), kVelkMyCodeModelTag);
}

void VelkMyCodeModel::retry() {
    m_error.reset();
    emit changed();
    start();
}

void VelkMyCodeModel::sourceChanged() {
    // Waits for `kDebounceMs` so that a burst of changes need not start a load for each one.
    m_debounce->start(kDebounceMs, [this] { start(); });
}

void VelkMyCodeModel::copy(const QString& text) const {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void VelkMyCodeModel::setWebAddress(const QString& address) {
    if (address == m_webAddress)
        return;
    m_webAddress = address;
    emit webAddressChanged();
    // The old link was made for the previous address, so it is dropped at once instead of staying
    // up until the new one arrives. A plain reload keeps the old link meanwhile.
    m_link.reset();
    m_error.reset();
    emit changed();
    start();
}

QString VelkMyCodeModel::errorText() const {
    if (!m_error)
        return {};
    return m_error->isEmpty() ? kGenericError : *m_error;
}

QString VelkMyCodeModel::countdown() const {
    return countdownText(m_expires, m_source.now());
}

QString VelkMyCodeModel::browserAddress() const {
    const std::optional<QString> address = hostPort(m_webAddress);
    if (!address || failedWithReason())
        return {};
    return QStringLiteral("http://") + *address;
}

Task<void> VelkMyCodeModel::load() {
    // Numbers the loads so that a late answer can be told from the current one: if load 1 returns
    // after load 2 has started, 1 no longer equals `m_loads` and its result is dropped.
    const int number = ++m_loads;
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> web = hostPort(m_webAddress);
    // A copy, because the second fetch may run after the model and its `m_source` are gone. No
    // member is touched between the first wait and the check of `alive`.
    const auto fetch = m_source.link;
    std::optional<QString> link;
    std::exception_ptr failure;
    try {
        link = co_await fetch(web);
    } catch (...) {
        failure = std::current_exception();
    }
    // An address the hub does not take leaves the code without it, not without a code.
    if (failure && web && refusesAddress(failure)) {
        failure = nullptr;
        const std::optional<QString> without;
        try {
            link = co_await fetch(without);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The flag must be tested first: once the model is destroyed, `m_loads` may not be read.
    if (!*alive || number != m_loads)
        co_return;
    m_link = failure ? std::nullopt : link;
    m_error = failure ? std::optional(sentenceOf(failure)) : std::nullopt;
    // A failed load leaves no expiry, so `schedule` stops both timers and sets no new reload; the
    // next attempt comes from `retry`, a new address or a source change.
    m_expires = m_link ? m_source.expiry() : std::nullopt;
    emit changed();
    emit countdownChanged();
    schedule();
}

void VelkMyCodeModel::schedule() {
    m_reload->stop();
    m_tick->stop();
    if (!m_expires)
        return;
    // This goes through `start`, so the reload gets its own number and replaces any load still
    // running.
    m_reload->start(refreshDelayMs(*m_expires, m_source.now()), [this] { start(); });
    startTicking();
}

void VelkMyCodeModel::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
    if (!m_shown) {
        m_tick->stop();
        return;
    }
    // The time moved on while nobody looked.
    emit countdownChanged();
    if (m_expires)
        startTicking();
}

void VelkMyCodeModel::startTicking() {
    // Stopping first keeps a single tick pending, as both `schedule` and `setShown` may call this
    // while one is already set.
    m_tick->stop();
    if (m_shown)
        m_tick->start(1000, [this] { tick(); });
}

void VelkMyCodeModel::tick() {
    emit countdownChanged();
    // Sets the timer again for the next second; if a listener hid the model during the signal,
    // `startTicking` leaves it stopped.
    startTicking();
}

} // namespace parvolan
