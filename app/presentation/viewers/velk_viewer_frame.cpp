/*
 * Decides which page of the viewer is live, which neighbours are kept warm and which kind of page
 * each file gets. open() sets the files and the live page, and settle() then allows neighbours to
 * load. While the pager moves, pageChanged() follows the current index, but the live page changes
 * only when rest() is called. One timer warms neighbours step by step, and changed() keeps the
 * list, the indexes and the pager's model in agreement after a file action. leave() stops this
 * work until the next open().
 */
#include "app/presentation/viewers/velk_viewer_frame.h"

#include "app/presentation/viewers/velk_picture_images.h"
#include "app/services/files/code_language.h"
#include "app/services/files/file_kinds.h"

#include <QQmlEngine>
#include <QTimer>

#include <algorithm>

namespace parvolan {

VelkViewerFrame::VelkViewerFrame(QObject* parent)
    : QObject(parent)
    , m_timer(std::make_unique<QtKitTimer>())
    , m_pages(new VelkViewerFiles(this)) {}

VelkViewerFrame::~VelkViewerFrame() = default;

void VelkViewerFrame::setTimer(std::unique_ptr<KitTimer> timer) { m_timer = std::move(timer); }

void VelkViewerFrame::setChrome(bool chrome) {
    if (m_chrome == chrome)
        return;
    m_chrome = chrome;
    emit chromeChanged();
}

void VelkViewerFrame::open(const QStringList& files, const QString& initialPath) {
    // The pages' picture sources, given to the engine the viewer runs in.
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(VelkPictureImages::kProvider)))
        engine->addImageProvider(QLatin1String(VelkPictureImages::kProvider), new VelkPictureImages);
    // A start file missing from the list is shown alone, so the index below is always valid.
    m_files = files.contains(initialPath) ? files : QStringList{initialPath};
    m_initialPath = initialPath;
    m_current = int(m_files.indexOf(initialPath));
    m_live = m_current;
    m_warm.clear();
    m_generation.clear();
    m_notCode.clear();
    m_settled = false;
    m_leaving = false;
    // The model is reset after the indexes are set, so a pager that reacts at once finds the new
    // current file here.
    m_pages->reset(m_files);
    emit filesChanged();
    emit currentChanged();
    bump();
}

void VelkViewerFrame::settle() {
    if (m_settled || m_leaving)
        return;
    m_settled = true;
    bump();
    warmUp();
}

QString VelkViewerFrame::pageOf(const QString& path) const {
    switch (FileKinds::kind(path)) {
    case FileKind::image: return QStringLiteral("image");
    case FileKind::video: return QStringLiteral("video");
    case FileKind::audio: return QStringLiteral("audio");
    case FileKind::pdf: return QStringLiteral("pdf");
    case FileKind::archive: return QStringLiteral("archive");
    case FileKind::apk: return QStringLiteral("package");
    case FileKind::text:
        // A source file whose code page gave up through notCode() falls back to the text page.
        return CodeLanguage::isCode(path) && !m_notCode.contains(path) ? QStringLiteral("code") : QStringLiteral("text");
    case FileKind::other: break;
    }
    return QStringLiteral("unknown");
}

QString VelkViewerFrame::pageAt(int index) const {
    return index >= 0 && index < count() ? pageOf(m_files.at(index)) : QString();
}

// The live page counts as warm even before settle(); the neighbours have to wait for it.
bool VelkViewerFrame::isWarm(int index) const { return isLive(index) || (m_settled && m_warm.contains(index)); }

QString VelkViewerFrame::pageKey(const QString& path) const {
    // An edit raises the generation, so "a.txt#2" becomes "a.txt#3" and the same path gets a new
    // key.
    return path + QLatin1Char('#') + QString::number(generation(path));
}

bool VelkViewerFrame::isChromePage(int index) const {
    const QString page = pageAt(index);
    return page == QLatin1String("image") || page == QLatin1String("code");
}

void VelkViewerFrame::pageChanged(int index) {
    if (index < 0 || index >= count() || index == m_current)
        return;
    m_current = index;
    setLocked(false);
    if (isChromePage(index))
        setChrome(true);
    emit currentChanged();
}

void VelkViewerFrame::moving() {
    m_moving = true;
    // No neighbour starts loading during a movement; rest() resumes the warming.
    m_timer->stop();
}

void VelkViewerFrame::rest() {
    m_moving = false;
    if (m_leaving || !m_settled)
        return;
    if (m_live == m_current) {
        warmUp();
        return;
    }
    const int next = m_current;
    const int old = m_live;
    const auto video = [this](int i) { return pageAt(i) == QLatin1String("video"); };
    // The page being left stays warm, so going straight back to it is quick; coolDown() removes it
    // once it is more than one step away.
    if (old >= 0)
        m_warm.insert(old);
    // The direct switch needs a page that is already loaded and no video on either side. With no
    // live page, old is -1, for which pageAt() gives an empty string and so no video.
    if (m_warm.contains(next) && !video(old) && !video(next)) {
        setLive(next);
        coolDown();
        warmUp();
        return;
    }
    // A frame without a live page, so a player leaves before the next one starts.
    setLive(-1);
    // The queued call runs on a later turn of the event loop. A newer hand-over raises the ticket,
    // which makes the older call return without doing anything.
    const int ticket = ++m_liveTicket;
    QTimer::singleShot(0, this, [this, ticket, next] {
        if (ticket != m_liveTicket || m_leaving || m_current != next)
            return;
        setLive(next);
        coolDown();
        warmUp();
    });
}

void VelkViewerFrame::setLive(int live) {
    m_live = live;
    bump();
}

void VelkViewerFrame::bump() {
    // The counter moves even when m_live keeps its value, because a change of the warm set is
    // announced through the same signal.
    ++m_warmth;
    emit liveChanged();
}

void VelkViewerFrame::warmUp() {
    m_timer->stop();
    if (m_leaving || !m_settled || m_live < 0 || m_moving)
        return;
    int next = -1;
    // The next file goes before the previous one, one per timer step: with page 4 live, 5 is
    // warmed, then 3, and then the timer stays stopped.
    for (const int candidate : {m_live + 1, m_live - 1}) {
        if (candidate >= 0 && candidate < count() && !m_warm.contains(candidate)) {
            next = candidate;
            break;
        }
    }
    if (next < 0)
        return;
    const int live = m_live;
    m_timer->start(kWarmStepMs, [this, next, live] {
        // The live page or the length of the list may have changed during the wait, which would
        // make the chosen index wrong.
        if (m_leaving || m_live != live || next >= count())
            return;
        m_warm.insert(next);
        bump();
        warmUp();
    });
}

void VelkViewerFrame::coolDown() {
    for (auto it = m_warm.begin(); it != m_warm.end();) {
        // When the live page goes from 4 to 5 with 3, 4 and 5 warm, page 3 is dropped, and the
        // warmUp() that follows adds 6.
        if (std::abs(*it - m_live) > 1)
            it = m_warm.erase(it);
        else
            ++it;
    }
    bump();
}

void VelkViewerFrame::setLocked(bool locked) {
    if (m_locked == locked)
        return;
    m_locked = locked;
    emit lockedChanged();
}

void VelkViewerFrame::lock(int index, bool locked) {
    // A page that is no longer current cannot lock or unlock the pager.
    if (index == m_current)
        setLocked(locked);
}

void VelkViewerFrame::notCode(int index) {
    if (index < 0 || index >= count())
        return;
    // The path is kept rather than the index, so the entry still fits after other files are
    // removed.
    m_notCode.insert(m_files.at(index));
    ++m_revision;
    emit revisionChanged();
    if (index == m_current)
        setChrome(true);
}

void VelkViewerFrame::changed(const QVariantMap& result) {
    const QString change = result.value(QStringLiteral("change")).toString();
    const QString path = result.value(QStringLiteral("path"), this->path()).toString();
    const int index = int(m_files.indexOf(path));
    if (index < 0)
        return;
    if (change == QLatin1String("deleted") || change == QLatin1String("moved")) {
        if (count() == 1) {
            // Leaving first stops the timer and blocks further warming before the viewer is asked
            // to close.
            leave();
            emit closeRequested();
            return;
        }
        const bool before = index < m_current;
        m_files.removeAt(index);
        if (before)
            --m_current;
        // Removing index 0 while 2 is current gives 1, the same file. Removing the current last
        // file, 3 of 0 to 3, gives 2. At least one file remains here, so the upper bound is not
        // negative.
        m_current = std::clamp(m_current, 0, count() - 1);
        QSet<int> warm;
        for (const int i : std::as_const(m_warm)) {
            // Warm entries are positions, so those after the removed row move down: with row 2
            // removed, {1, 3} becomes {1, 2}.
            if (i != index)
                warm.insert(i > index ? i - 1 : i);
        }
        m_warm = warm;
        // With the live page gone, rest() below has to bring up the current one.
        if (m_live == index)
            m_live = -1;
        else if (m_live > index)
            --m_live;
        setLocked(false);
        if (isChromePage(m_current))
            setChrome(true);
        // The row goes last, once the current file is known: the pager's own move onto the
        // file after the removed one then finds the frame already there.
        m_pages->removeAt(index);
        emit filesChanged();
        emit currentChanged();
        if (before)
            emit jumpRequested(m_current);
        if (m_live != m_current)
            rest();
        else
            bump();
        return;
    }
    if (change == QLatin1String("edited")) {
        m_generation[path] = generation(path) + 1;
        // The edited text may suit the code page again, so it gets another try.
        m_notCode.remove(path);
        setLocked(false);
        ++m_revision;
        emit revisionChanged();
        return;
    }
    if (change == QLatin1String("renamed")) {
        const QString newPath = result.value(QStringLiteral("newPath")).toString();
        if (newPath.isEmpty())
            return;
        if (index == m_current)
            setLocked(false);
        m_files[index] = newPath;
        // The generation moves along with the name, so the count of edits goes on under the new
        // path.
        if (m_generation.contains(path))
            m_generation.insert(newPath, m_generation.take(path));
        m_pages->replace(index, newPath);
        emit filesChanged();
        if (index == m_current)
            emit currentChanged();
    }
}

void VelkViewerFrame::leave() {
    m_leaving = true;
    m_timer->stop();
}

// A pull of 120 at rest closes, as does one of 40 at speed 1000. A pull of 200 going back up at
// -400 does not.
bool VelkViewerFrame::pullCloses(double dy, double vy) { return dy > 0 && vy > -300 && (dy > 110 || vy > 900); }

double VelkViewerFrame::stripPadding(double width, int count) {
    // At width 400, three items give (400 - 182) / 2 = 109; ten items would give a negative value
    // and get the minimum of 16.
    return std::max(16.0, (width - (count * 57.0 - 9 + 20)) / 2);
}

double VelkViewerFrame::stripTarget(double viewport, int index, int count, double extent) {
    const double target = stripPadding(viewport, count) + index * 57.0 + 34 - viewport / 2;
    // With viewport 400, ten items and extent 600, index 5 gives 16 + 285 + 34 - 200 = 135, and
    // index 0 gives -150, held at 0. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow.
    return std::clamp(target, 0.0, std::max(0.0, extent - viewport));
}

} // namespace parvolan
