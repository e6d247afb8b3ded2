#include "app/presentation/camera/velk_camera_studio.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/camera/camera_background_pick.h"
#include "app/presentation/camera/camera_context.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QBuffer>
#include <QImageReader>
#include <QVariantMap>

namespace parvolan {

namespace {

const QString kStudioTag = QStringLiteral("Camera studio");

struct Choice {
    const char* name;
    const char* label;
    int cell;
};

// The choices the host's pipeline draws; each filter's cell is its place in the strip, which
// the host draws in this same order.
const QList<Choice>& filterChoices() {
    static const QList<Choice> choices{
        {"none", "Original", 0},    {"vivid", "Vivid", 1},       {"warm", "Warm", 2},         {"cool", "Cool", 3},
        {"cinema", "Cinema", 4},    {"golden", "Golden hour", 5}, {"chrome", "Chrome", 6},    {"fade", "Fade", 7},
        {"vintage", "Vintage", 8},  {"dream", "Dream", 9},       {"drama", "Drama", 10},      {"mono", "Mono", 11},
        {"noir", "Noir", 12},       {"cyber", "Cyber", 13},      {"neon", "Neon", 14},        {"comic", "Comic", 15},
        {"sketch", "Sketch", 16},   {"posterize", "Pop art", 17}, {"halftone", "Halftone", 18}, {"pixel", "Pixel", 19},
        {"thermal", "Thermal", 20}, {"night", "Night vision", 21}, {"xray", "X-ray", 22},     {"glitch", "Glitch", 23},
        {"vhs", "VHS", 24},         {"kaleido", "Kaleido", 25}};
    return choices;
}

const QList<Choice>& backgroundChoices() {
    static const QList<Choice> choices{{"off", "Off", -1},          {"blur", "Blur", -1},         {"portrait", "Portrait", -1},
                                       {"spotlight", "Spotlight", -1}, {"colorPop", "Color pop", -1}, {"scene", "Scene", -1},
                                       {"color", "Color", -1},       {"photo", "Your photo", -1}};
    return choices;
}

const QList<Choice>& borderChoices() {
    static const QList<Choice> choices{{"none", "None", -1}, {"cinema", "Cinema bars", -1}, {"neon", "Neon", -1},
                                       {"rec", "Camcorder", -1}, {"soft", "Soft edge", -1}};
    return choices;
}

Task<void> fetchStrip(QPointer<CameraActions> actions, QString key, std::function<void(QByteArray)> keep) {
    if (!actions)
        co_return;
    const std::optional<QByteArray> strip = co_await actions->thumbsOf(std::move(key));
    // A fetch that yields nothing keeps the strip shown.
    if (strip)
        keep(*strip);
}

// The picked photo, shrunk in a worker, kept by the host; the look shows it once the host answers
// with its reference and the studio is still there.
Task<void> keepPhoto(QPointer<VelkCamera> engine, QPointer<CameraActions> actions, QString device, QString path,
                     std::shared_ptr<bool> alive) {
    auto work = [path] { return CameraBackgroundPick::fromFile(path); };
    const std::optional<QByteArray> jpeg = co_await inWorker(std::move(work));
    if (!jpeg || !*alive || !actions) {
        if (!jpeg)
            LoggingService::info(QStringLiteral("The picked background is no picture this computer reads"), kStudioTag);
        co_return;
    }
    const std::optional<QString> reference = co_await actions->keepBackground(*jpeg);
    if (!reference || !*alive || !engine)
        co_return;
    engine->setLook(device, CameraLook(engine->lookOf(device)).withPhoto(*reference).toJson());
}

} // namespace

VelkCameraStudio::VelkCameraStudio(QObject* parent)
    : VelkCameraStudio(CameraContext::current().engine, CameraContext::current().actions, parent) {}

VelkCameraStudio::VelkCameraStudio(VelkCamera* engine, CameraActions* actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_actions(actions) {
    m_thumbs.setInterval(kThumbsEveryMs);
    connect(&m_thumbs, &QTimer::timeout, this, &VelkCameraStudio::fetchThumbs);
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkCameraStudio::changed);
}

VelkCameraStudio::~VelkCameraStudio() { *m_alive = false; }

void VelkCameraStudio::setDevice(const QString& device) {
    if (device == m_device)
        return;
    m_device = device;
    emit changed();
}

void VelkCameraStudio::setTab(const QString& tab) {
    if (tab == m_tab || (tab != QLatin1String("filters") && tab != QLatin1String("background") && tab != QLatin1String("frame")))
        return;
    m_tab = tab;
    followThumbs();
    emit changed();
}

CameraLook VelkCameraStudio::look() const {
    return CameraLook(m_engine && !m_device.isEmpty() ? m_engine->lookOf(m_device) : QJsonObject());
}

QVariantList VelkCameraStudio::tabs() const {
    const CameraLook now = look();
    return {
        QVariantMap{{QStringLiteral("tab"), QStringLiteral("filters")},
                    {QStringLiteral("label"), QStringLiteral("Filters")},
                    {QStringLiteral("description"), QStringLiteral("A look for the whole picture, shown live on the picture itself")},
                    {QStringLiteral("changed"), now.filter() != QLatin1String("none")}},
        QVariantMap{{QStringLiteral("tab"), QStringLiteral("background")},
                    {QStringLiteral("label"), QStringLiteral("Background")},
                    {QStringLiteral("description"), QStringLiteral("Blur, light or swap what is behind you")},
                    {QStringLiteral("changed"), now.background() != QLatin1String("off")}},
        QVariantMap{{QStringLiteral("tab"), QStringLiteral("frame")},
                    {QStringLiteral("label"), QStringLiteral("Frame")},
                    {QStringLiteral("description"), QStringLiteral("Your name, a frame, a clock")},
                    {QStringLiteral("changed"), now.border() != QLatin1String("none")}},
    };
}

QVariantMap VelkCameraStudio::currentTab() const {
    for (const QVariant& each : tabs())
        if (each.toMap().value(QStringLiteral("tab")) == m_tab)
            return each.toMap();
    return {};
}

QVariantList VelkCameraStudio::choices() const {
    const CameraLook now = look();
    const bool filters = m_tab == QLatin1String("filters");
    const bool background = m_tab == QLatin1String("background");
    const QList<Choice>& list = filters ? filterChoices() : background ? backgroundChoices() : borderChoices();
    const QString current = filters ? now.filter() : background ? now.background() : now.border();
    QVariantList out;
    for (const Choice& choice : list)
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(choice.name)},
                               {QStringLiteral("label"), QString::fromLatin1(choice.label)},
                               {QStringLiteral("selected"), current == QLatin1String(choice.name)},
                               {QStringLiteral("cell"), choice.cell}});
    return out;
}

void VelkCameraStudio::apply(const CameraLook& look) {
    if (m_engine && !m_device.isEmpty())
        m_engine->setLook(m_device, look.toJson());
}

void VelkCameraStudio::choose(const QString& name) {
    const CameraLook now = look();
    const auto known = [&name](const QList<Choice>& list) {
        return std::any_of(list.begin(), list.end(), [&name](const Choice& c) { return name == QLatin1String(c.name); });
    };
    if (m_tab == QLatin1String("filters") && known(filterChoices()))
        apply(now.withFilter(name));
    else if (m_tab == QLatin1String("background") && name == QLatin1String("photo") && now.photo().isEmpty())
        // Nothing to show yet: the page lets the owner pick one, and keeping it sets the kind.
        emit photoWanted();
    else if (m_tab == QLatin1String("background") && known(backgroundChoices()))
        apply(now.withBackground(name));
    else if (m_tab == QLatin1String("frame") && known(borderChoices()))
        apply(now.withBorder(name));
}

void VelkCameraStudio::usePhoto(const QUrl& file) {
    if (!file.isLocalFile() || m_device.isEmpty())
        return;
    startDetached(keepPhoto(m_engine, m_actions, m_device, file.toLocalFile(), m_alive), kStudioTag);
}

void VelkCameraStudio::clearAll() { apply(look().plain()); }

void VelkCameraStudio::setOpen(bool open) {
    if (open == m_open)
        return;
    m_open = open;
    followThumbs();
}

void VelkCameraStudio::followThumbs() {
    const bool want = m_open && m_tab == QLatin1String("filters");
    if (want == m_thumbs.isActive())
        return;
    if (!want) {
        m_thumbs.stop();
        return;
    }
    fetchThumbs();
    m_thumbs.start();
}

void VelkCameraStudio::fetchThumbs() {
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<VelkCameraStudio> self(this);
    auto keep = [alive, self](QByteArray jpeg) {
        if (*alive && self)
            self->keepStrip(jpeg);
    };
    startDetached(fetchStrip(m_actions, m_device, std::move(keep)), kStudioTag);
}

void VelkCameraStudio::keepStrip(const QByteArray& jpeg) {
    if (jpeg == m_lastStrip)
        return;
    // Only the header is read here: the picture item decodes the strip itself.
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < kStripCells)
        return;
    m_lastStrip = jpeg;
    m_strip = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    m_stripCell = size.width() / kStripCells;
    m_stripHeight = size.height();
    emit stripChanged();
}

} // namespace parvolan
