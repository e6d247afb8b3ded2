/*
 * Turns the page's choices into a device's camera look and the look back into lists and values for
 * the page. Reads start from look(), built afresh from the engine's record; writes make a changed
 * copy of that look and hand it whole to the engine through apply(). The engine's change signal is
 * passed on, so the page reads again. Beside this, a timer fetches the filter strip while the
 * studio is open on the filters tab. Strip and photo arrive in detached tasks that may outlast the
 * studio, so their callbacks check that it still exists.
 */
#include "app/presentation/camera/velk_camera_studio.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/studio_catalogue.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QBuffer>
#include <QImageReader>
#include <QColor>
#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace parvolan {

namespace {

const QString kStudioTag = QStringLiteral("Camera studio");

// The key in tab is what setTab() and choose() compare with; label and description are only shown.
// All three are read as Latin-1, so other characters would come out wrong.
struct TabRow {
    const char* tab;
    const char* label;
    const char* description;
};

// The order here is the order of the tabs, and these keys are the ones setTab() accepts. A new row
// also needs a mark in tabs(), or its "changed" stays false, and a branch in choices() and
// choose() if it has a main list.
const QList<TabRow>& tabRows() {
    static const QList<TabRow> rows{
        {"filters", "Filters", "A look for the whole picture, shown live on the picture itself"},
        {"background", "Background", "Blur, light or swap what is behind you"},
        {"stickers", "Stickers", "Fun that follows every face as it moves"},
        {"adjust", "Adjust", "Light, colour and a soft touch up"},
        {"frame", "Frame", "Your name, a frame, a clock"},
        {"camera", "Camera", "Focus, exposure, white balance and the picture"}};
    return rows;
}

// Drops the top byte, so 0xFF336699 becomes "#336699".
QString hex(std::uint32_t rgb) { return QColor::fromRgb(rgb & 0xFFFFFFu).name(); }

// Pointer, key and callback come by value: the coroutine keeps its own copies, while a reference
// could dangle once the caller has returned during the wait.
Task<void> fetchStrip(QPointer<CameraActions> actions, QString key, std::function<void(QByteArray)> keep) {
    if (!actions)
        co_return;
    const std::optional<QByteArray> strip = co_await actions->thumbsOf(std::move(key));
    // A fetch that yields nothing keeps the strip shown.
    if (strip)
        keep(*strip);
}

// Decodes and shrinks the photo on a worker, then has the actions keep it, and passes on the
// reference they give. A failure at either step ends the task without calling keep, so the look
// stays as it was.
Task<void> keepPicked(QPointer<CameraActions> actions, QString path, std::function<void(QString)> keep) {
    auto shrink = [path] { return VelkCameraStudio::shrunkPhoto(path); };
    const std::optional<QByteArray> jpeg = co_await inWorker(std::move(shrink));
    // Asked again after the wait, because the actions may have been destroyed while the worker was
    // decoding.
    if (!jpeg || !actions)
        co_return;
    const std::optional<QString> reference = co_await actions->keepBackground(*jpeg);
    if (reference)
        keep(*reference);
}

} // namespace

VelkCameraStudio::VelkCameraStudio(QObject* parent)
    : VelkCameraStudio(CameraContext::current().engine, CameraContext::current().actions, parent) {}

VelkCameraStudio::VelkCameraStudio(VelkCamera* engine, CameraActions* actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_actions(actions) {
    // Only sets the pace; followThumbs() decides when the timer runs.
    m_thumbs.setInterval(kThumbsEveryMs);
    connect(&m_thumbs, &QTimer::timeout, this, &VelkCameraStudio::fetchThumbs);
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkCameraStudio::changed);
}

// Callbacks still under way share this flag and test it before they touch the studio. Their
// QPointer alone turns null only in QObject's own destructor, when the members of this class are
// already gone.
VelkCameraStudio::~VelkCameraStudio() { *m_alive = false; }

void VelkCameraStudio::setDevice(const QString& device) {
    if (device == m_device)
        return;
    m_device = device;
    emit changed();
}

void VelkCameraStudio::setTab(const QString& tab) {
    const auto& rows = tabRows();
    const bool known = std::any_of(rows.begin(), rows.end(), [&tab](const TabRow& r) { return tab == QLatin1String(r.tab); });
    // An unknown key is ignored, so m_tab holds a key of tabRows() at all times and currentTab()
    // finds its row.
    if (tab == m_tab || !known)
        return;
    m_tab = tab;
    // Leaving the filters tab stops the strip's timer, entering it fetches at once if the studio
    // is open.
    followThumbs();
    emit changed();
}

CameraLook VelkCameraStudio::look() const {
    // Without an engine or a device the look comes from an empty record, so the getters need no
    // checks of their own.
    return CameraLook(m_engine && !m_device.isEmpty() ? m_engine->lookOf(m_device) : QJsonObject());
}

QVariantList VelkCameraStudio::tabs() const {
    const CameraLook now = look();
    // A tab is marked when its part differs from the resting value, "none" for filter, sticker and
    // border, "off" for the background. The camera tab is judged by the watch's settings instead,
    // as they are not part of the look.
    const QHash<QString, bool> marks{
        {QStringLiteral("filters"), now.filter() != QLatin1String("none")},
        {QStringLiteral("background"), now.background() != QLatin1String("off")},
        {QStringLiteral("stickers"), now.sticker() != QLatin1String("none")},
        {QStringLiteral("adjust"), adjusted()},
        // The second line alone draws nothing, so it is no change.
        {QStringLiteral("frame"), !now.name().isEmpty() || now.clock() || now.border() != QLatin1String("none") || now.autoFrame()},
        {QStringLiteral("camera"), cameraChanged()}};
    QVariantList out;
    for (const TabRow& row : tabRows())
        out.append(QVariantMap{{QStringLiteral("tab"), QString::fromLatin1(row.tab)},
                               {QStringLiteral("label"), QString::fromLatin1(row.label)},
                               {QStringLiteral("description"), QString::fromLatin1(row.description)},
                               {QStringLiteral("changed"), marks.value(QLatin1String(row.tab))}});
    return out;
}

bool VelkCameraStudio::cameraChanged() const {
    const CameraWatch* watch = m_engine && !m_device.isEmpty() ? m_engine->watching(m_device) : nullptr;
    if (!watch)
        return false;
    const CameraSettings& settings = watch->settings;
    // Zoom, lens and torch sit in the same settings but do not mark the tab. For the focus only
    // its presence counts, so a stored value of 0 would mark it too.
    return settings.exposure != 0 || settings.white != CameraWhite::automatic || settings.focus.has_value();
}

QVariantMap VelkCameraStudio::currentTab() const {
    for (const QVariant& each : tabs())
        if (each.toMap().value(QStringLiteral("tab")) == m_tab)
            return each.toMap();
    return {};
}

QVariantList VelkCameraStudio::choices() const {
    const CameraLook now = look();
    const QList<studio::Choice>* list = nullptr;
    QString current;
    if (m_tab == QLatin1String("filters")) {
        list = &studio::filters();
        current = now.filter();
    } else if (m_tab == QLatin1String("background")) {
        list = &studio::backgroundKinds();
        current = now.background();
    } else if (m_tab == QLatin1String("stickers")) {
        list = &studio::stickers();
        current = now.sticker();
    } else if (m_tab == QLatin1String("frame")) {
        list = &studio::borders();
        current = now.border();
    } else {
        // The adjust and camera tabs have no main list.
        return {};
    }
    // Compares addresses, not contents, so filters() has to hand out the same list at each call.
    const bool filters = list == &studio::filters();
    QVariantList out;
    for (qsizetype i = 0; i < list->size(); ++i) {
        const studio::Choice& choice = list->at(i);
        // The extra text may be an emoji and is read as UTF-8, the others as Latin-1. A filter's
        // cell is its index in the catalogue, so the strip's cells must come in the same order:
        // the third filter has cell 2, which starts 200 pixels in when a cell is 100 wide.
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(choice.name)},
                               {QStringLiteral("label"), QString::fromLatin1(choice.label)},
                               {QStringLiteral("extra"), QString::fromUtf8(choice.extra)},
                               {QStringLiteral("selected"), current == QLatin1String(choice.name)},
                               {QStringLiteral("cell"), filters ? int(i) : -1}});
    }
    return out;
}

QVariantList VelkCameraStudio::groups() {
    QVariantList out;
    for (const studio::Choice& group : studio::filterGroups())
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(group.name)},
                               {QStringLiteral("label"), QString::fromLatin1(group.label)}});
    return out;
}

// One stored amount serves blur, portrait and spotlight, and the label says what it means for the
// kind in force. Kinds not named here get no slider.
QString VelkCameraStudio::backgroundSlider() const {
    const QString kind = look().background();
    if (kind == QLatin1String("blur"))
        return QStringLiteral("Blur");
    if (kind == QLatin1String("portrait") || kind == QLatin1String("spotlight"))
        return QStringLiteral("Strength");
    return {};
}

QVariantList VelkCameraStudio::scenes() const {
    const QString current = look().scene();
    QVariantList out;
    for (const studio::Scene& scene : studio::scenes())
        out.append(QVariantMap{
            {QStringLiteral("name"), QString::fromLatin1(scene.name)},
            {QStringLiteral("label"), QString::fromLatin1(scene.label)},
            {QStringLiteral("colors"), QStringList{hex(scene.colors[0]), hex(scene.colors[1]), hex(scene.colors[2])}},
            {QStringLiteral("selected"), current == QLatin1String(scene.name)}});
    return out;
}

QVariantList VelkCameraStudio::colours() const {
    const std::uint32_t current = look().color();
    QVariantList out;
    for (const studio::Colour& colour : studio::colours()) {
        const QString name = QString::fromLatin1(colour.name);
        // The number is a double because an opaque colour does not fit a signed 32-bit int:
        // 0xFF000000 is 4278190080. A double holds it exactly, so chooseColour() can compare the
        // value it gets back for equality.
        out.append(QVariantMap{{QStringLiteral("argb"), double(colour.argb)},
                               {QStringLiteral("color"), hex(colour.argb)},
                               {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Color") : name},
                               {QStringLiteral("selected"), current == colour.argb}});
    }
    return out;
}

QVariantList VelkCameraStudio::tunes() const {
    const CameraLook now = look();
    QVariantList out;
    for (const studio::Tune& tune : studio::tunes()) {
        const double value = now.tune(QLatin1String(tune.name));
        // A tune that may go below 0 rests inside its range instead of at its lower end, and its
        // text is formed accordingly.
        const bool centred = tune.minimum < 0;
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(tune.name)},
                               {QStringLiteral("label"), QString::fromLatin1(tune.label)},
                               {QStringLiteral("minimum"), tune.minimum},
                               {QStringLiteral("value"), value},
                               {QStringLiteral("text"), studio::tuneText(value, centred)},
                               {QStringLiteral("centred"), centred}});
    }
    return out;
}

QString VelkCameraStudio::touchUpText() const { return studio::touchUpText(look().touchUp()); }

bool VelkCameraStudio::adjusted() const {
    const CameraLook now = look();
    return now.hasAdjustments() || now.touchUp() > 0;
}

QVariantList VelkCameraStudio::tagStyles() const {
    const QString current = look().tag();
    QVariantList out;
    for (const studio::Choice& tag : studio::tags())
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(tag.name)},
                               {QStringLiteral("label"), QString::fromLatin1(tag.label)},
                               {QStringLiteral("selected"), current == QLatin1String(tag.name)}});
    return out;
}

// The choices and sliders all write through here, replacing the device's whole record. A caller
// must therefore start from a fresh look(), or it would undo settings made since its copy was
// taken.
void VelkCameraStudio::apply(const CameraLook& look) {
    if (m_engine && !m_device.isEmpty())
        m_engine->setLook(m_device, look.record());
}

void VelkCameraStudio::choose(const QString& name) {
    // A name counts only if the current tab's own list has it; others are ignored. The test for
    // "photo" without a kept photo must come before the general background branch, which would
    // otherwise select a photo that is not there.
    const CameraLook now = look();
    if (m_tab == QLatin1String("filters") && studio::known(studio::filters(), name))
        apply(now.withFilter(name));
    else if (m_tab == QLatin1String("background") && name == QLatin1String("photo") && !now.hasPhoto())
        emit photoWanted();
    else if (m_tab == QLatin1String("background") && studio::known(studio::backgroundKinds(), name))
        apply(now.withBackground(name));
    else if (m_tab == QLatin1String("stickers") && studio::known(studio::stickers(), name))
        apply(now.withSticker(name));
    else if (m_tab == QLatin1String("frame") && studio::known(studio::borders(), name))
        apply(now.withBorder(name));
}

void VelkCameraStudio::setAmount(double amount) { apply(look().withAmount(amount)); }

void VelkCameraStudio::setBackgroundAmount(double amount) { apply(look().withBackgroundAmount(amount)); }

void VelkCameraStudio::chooseScene(const QString& scene) {
    const auto& list = studio::scenes();
    if (std::any_of(list.begin(), list.end(), [&scene](const studio::Scene& s) { return scene == QLatin1String(s.name); }))
        apply(look().withScene(scene));
}

void VelkCameraStudio::chooseColour(double argb) {
    const auto& list = studio::colours();
    // Compared as doubles before the cast: only an exact catalogue value passes, so a negative,
    // fractional or too large number never reaches the conversion.
    if (std::any_of(list.begin(), list.end(), [argb](const studio::Colour& c) { return double(c.argb) == argb; }))
        apply(look().withColor(std::uint32_t(argb)));
}

std::optional<QByteArray> VelkCameraStudio::shrunkPhoto(const QString& path) {
    // The reader's allocation limit stays as it is: a picked file may claim any size.
    QImageReader reader(path);
    // Turns the picture as its orientation data says. The JPEG written below comes from bare
    // pixels, so a photo taken sideways would otherwise stay sideways.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // Null for a missing file, for one that is no picture and for one over the reader's allocation
    // limit.
    if (image.isNull())
        return std::nullopt;
    // Shrinks only, never enlarges: 4000 x 3000 becomes 1920 x 1440, while 1600 x 1200 stays as it
    // is.
    if (std::max(image.width(), image.height()) > kLongestPhotoSide)
        image = image.scaled(kLongestPhotoSide, kLongestPhotoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the picture goes to a format without alpha first. The 90 is the
    // quality, out of 100.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 90))
        return std::nullopt;
    return jpeg;
}

void VelkCameraStudio::keepPhoto(const QUrl& file) {
    if (!file.isLocalFile() || !m_actions)
        return;
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<VelkCameraStudio> self(this);
    auto keep = [alive, self](QString reference) {
        // The look is read when the reference arrives, not when the photo was picked, so a filter
        // or slider changed in the meantime is kept.
        if (*alive && self)
            self->apply(self->look().withPhoto(reference));
    };
    startDetached(keepPicked(m_actions, file.toLocalFile(), std::move(keep)), kStudioTag);
}

void VelkCameraStudio::setTune(const QString& tune, double value) {
    // An unknown name matches no row and changes nothing. The lower bound comes from the catalogue
    // row, so the page passes only name and value.
    for (const studio::Tune& each : studio::tunes())
        if (tune == QLatin1String(each.name))
            apply(look().withTune(tune, value, each.minimum));
}

void VelkCameraStudio::setTouchUp(double value) { apply(look().withTouchUp(value)); }

void VelkCameraStudio::resetAdjust() { apply(look().withoutAdjustments()); }

void VelkCameraStudio::setNames(const QString& name, const QString& title) { apply(look().withNames(name, title)); }

void VelkCameraStudio::chooseTag(const QString& tag) {
    if (studio::known(studio::tags(), tag))
        apply(look().withTag(tag));
}

void VelkCameraStudio::setClock(bool on) { apply(look().withClock(on)); }

void VelkCameraStudio::setAutoFrame(bool on) { apply(look().withAutoFrame(on)); }

void VelkCameraStudio::clearAll() { apply(look().plain()); }

void VelkCameraStudio::setOpen(bool open) {
    if (open == m_open)
        return;
    m_open = open;
    followThumbs();
}

void VelkCameraStudio::followThumbs() {
    // Called after each change of tab or of open, and the running timer itself tells what was in
    // force before. Calling it again with nothing changed neither fetches nor restarts the
    // interval.
    const bool want = m_open && m_tab == QLatin1String("filters");
    if (want == m_thumbs.isActive())
        return;
    // Stopping the timer prevents new fetches only; one already sent can still come back, which is
    // why the asks are forgotten as well.
    if (!want) {
        m_thumbs.stop();
        m_stripAsks.forget();
        return;
    }
    // The timer first fires after a full interval, so without this fetch the tab would wait 1.2 s
    // for its strip.
    fetchThumbs();
    m_thumbs.start();
}

void VelkCameraStudio::fetchThumbs() {
    const std::shared_ptr<bool> alive = m_alive;
    const QPointer<VelkCameraStudio> self(this);
    // The number is drawn before the fetch starts and travels with its callback. If a reply takes
    // 3 s, the fetches begun at 0, 1.2 and 2.4 s are all under way together.
    const std::uint64_t ask = m_stripAsks.ask();
    auto keep = [alive, self, ask](QByteArray jpeg) {
        if (*alive && self && self->m_stripAsks.take(ask))
            self->keepStrip(jpeg);
    };
    startDetached(fetchStrip(m_actions, m_device, std::move(keep)), kStudioTag);
}

void VelkCameraStudio::keepStrip(const QByteArray& jpeg) {
    // The same bytes again cause no signal, so the page does not reload an unchanged picture.
    if (jpeg == m_lastStrip)
        return;
    // Only the header is read here: the picture item decodes the strip itself.
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size();
    // An unreadable header, or a width under 26 pixels that would make a cell 0 wide, leaves the
    // strip on show in place.
    if (!size.isValid() || size.width() < kStripCells)
        return;
    // Remembered only after the size check, so the comparison above is with the strip that is
    // really shown.
    m_lastStrip = jpeg;
    m_strip = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    // Whole pixels only: 2600 wide gives cells of 100, and so does 2610, whose last 10 pixels
    // belong to no cell.
    m_stripCell = size.width() / kStripCells;
    m_stripHeight = size.height();
    // Sent once all three values are set, so the page does not pair a new strip with the old cell
    // size.
    emit stripChanged();
}

} // namespace parvolan
