/*
 * Turns the state of the file reader and of the language model into the values and sentences of
 * the settings card. It keeps no state of its own: each getter asks the services anew, and their
 * signals are passed on as the one signal `changed`. The switches start detached tasks on the
 * services, so their effect comes back through those same signals. Either service may be absent,
 * and the getters then give their off or empty value.
 */
#include "app/presentation/assistant/velk_ask_settings.h"

#include "app/core/async/detached.h"
#include "app/presentation/assistant/assistant_context.h"
#include "app/presentation/content_search/content_search_context.h"
#include "app/presentation/content_search/velk_found_inside.h"
#include "app/services/content_search/ask_service.h"
#include "app/services/language_model/language_model.h"

#include <QUrl>

#include <algorithm>

namespace parvolan {

namespace {

const QString kAskSettingsTag = QStringLiteral("Ask");

} // namespace

VelkAskSettings::VelkAskSettings(QObject* parent)
    : QObject(parent)
    , m_ask(ContentSearchContext::current().ask)
    , m_model(AssistantContext::current().model) {
    // The services are taken once, here, so one that is set in the context later is not picked up
    // by this object.
    if (m_ask) {
        connect(m_ask, &AskService::stateChanged, this, &VelkAskSettings::changed);
        connect(m_ask, &AskService::heldChanged, this, &VelkAskSettings::changed);
    }
    if (m_model)
        connect(m_model, &LanguageModel::stateChanged, this, &VelkAskSettings::changed);
}

bool VelkAskSettings::searching() const {
    return m_ask && !m_ask->held();
}

// A fraction from 0 to 1: 30 of 120 files gives 0.25. The count is clamped, so 130 read of 120
// still gives 1, and no files gives 0 without a division.
double VelkAskSettings::progress() const {
    if (!m_ask || m_ask->files() <= 0)
        return 0;
    const qint64 done = std::clamp<qint64>(m_ask->readCount(), 0, m_ask->files());
    return double(done) / double(m_ask->files());
}

bool VelkAskSettings::resting() const {
    return !m_ask || m_ask->held() || !m_ask->pause().isEmpty();
}

// The first case that fits wins: stopped, then no files known, then a pause with its reason, then
// all read, then the plain count. A pause is therefore shown even when every file has been read.
QString VelkAskSettings::status() const {
    if (!m_ask)
        return {};
    if (m_ask->held())
        return QStringLiteral("Stopped. Search still finds what was read so far.");
    const qint64 files = m_ask->files();
    if (files == 0)
        return QStringLiteral("Getting started…");
    const qint64 done = std::clamp<qint64>(m_ask->readCount(), 0, files);
    const QString counted = VelkFoundInside::count(done) + QStringLiteral(" of ") + VelkFoundInside::count(files) +
                            QStringLiteral(" files read.");
    if (!m_ask->pause().isEmpty())
        return m_ask->pause() + QStringLiteral(". ") + counted;
    if (done >= files)
        return QStringLiteral("All ") + VelkFoundInside::count(files) + QStringLiteral(" files read.");
    return counted;
}

bool VelkAskSettings::smartShown() const {
    return m_model && m_model->available();
}

// Already true while the model is being fetched, so the switch shows on before answers are
// possible.
bool VelkAskSettings::smartOn() const {
    if (!m_model)
        return false;
    const ModelStep step = m_model->state().step;
    return step == ModelStep::getting || step == ModelStep::ready;
}

bool VelkAskSettings::smartFailed() const {
    return m_model && m_model->state().step == ModelStep::failed;
}

QString VelkAskSettings::smartStatus() const {
    if (!m_model)
        return {};
    const ModelState state = m_model->state();
    switch (state.step) {
    case ModelStep::off:
        return QStringLiteral("Answers questions from your files in your own words. Pick a model file; it stays on this device.");
    case ModelStep::getting:
        return QStringLiteral("Getting it… ") + QString::number(state.progress) + QLatin1Char('%');
    case ModelStep::ready:
        return QStringLiteral("On. Questions get a short answer from the files.");
    case ModelStep::failed:
        return state.message().isEmpty() ? QStringLiteral("Could not turn it on.") : state.message();
    }
    return {};
}

void VelkAskSettings::setSearching(bool on) {
    // The switch says "searching" and the service says "held", hence the negation.
    if (m_ask)
        startDetached(m_ask->setHeld(!on), kAskSettingsTag);
}

void VelkAskSettings::turnSmartOn() {
    if (m_model)
        startDetached(turningOn(this, m_model), kAskSettingsTag);
}

// If the settings card closes during the search, a found copy is still installed; only the request
// to pick a file needs the card. The model is tested again because it too may go away during the
// wait.
Task<void> VelkAskSettings::turningOn(QPointer<VelkAskSettings> self, QPointer<LanguageModel> model) {
    Task<std::optional<QString>> looking = model->downloadedCopy();
    const std::optional<QString> found = co_await std::move(looking);
    if (!model)
        co_return;
    if (found) {
        Task<void> installing = model->install(*found);
        co_await std::move(installing);
    } else if (self) {
        emit self->pickWanted();
    }
}

void VelkAskSettings::installPicked(const QString& file) {
    if (!m_model || file.isEmpty())
        return;
    const QUrl url(file);
    const QString path = url.isLocalFile() ? url.toLocalFile() : file;
    startDetached(m_model->install(path), kAskSettingsTag);
}

void VelkAskSettings::turnSmartOff() {
    if (m_model)
        startDetached(m_model->remove(), kAskSettingsTag);
}

} // namespace parvolan
