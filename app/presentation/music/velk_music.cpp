/*
 * Gives QML one object through which to reach the run's music player, along with helpers for
 * layout, waveform bars and time text. Playing a folder lists its audio files in a worker, sorts
 * them by natural name order and then starts the player with that queue. The player may be absent
 * or go away, so it is held by a `QPointer` and tested before use. Requests to the overlay leave
 * as signals, and a pending art flight is remembered until it is cleared.
 */
#include "app/presentation/music/velk_music.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/music/music_context.h"
#include "app/presentation/music/music_cast_player.h"
#include "app/presentation/music/music_geometry.h"
#include "app/services/files/file_kinds.h"
#include "app/services/media/audio_waveforms.h"
#include "app/services/media/media_time.h"

#include "app/presentation/kit/velk_toasts.h"

#include <QClipboard>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>

namespace parvolan {

namespace {

// Runs of digits compare by their value, everything else without case.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Strips leading zeros but leaves the last digit: "007" becomes "7" and "000" becomes
            // "0".
            const QString x = a.mid(i, ei - i).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            const QString y = b.mid(j, ej - j).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare as text. Nothing is converted to an integer, so long runs cannot overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
            continue;
        }
        const QChar p = a[i].toLower();
        const QChar q = b[j].toLower();
        if (p != q)
            return p < q;
        ++i;
        ++j;
    }
    // One name is used up here, and the one with less left comes first. "Track 02" and "track 2"
    // both end with nothing left, so neither is less and the sort treats them as equal.
    return a.size() - i < b.size() - j;
}

} // namespace

VelkMusic::VelkMusic(MusicPlayer* player, QObject* parent)
    : QObject(parent)
    , m_player(player)
    , m_castPlayer(new MusicCastPlayer(player, this)) {}

QObject* VelkMusic::castPlayer() const {
    return m_castPlayer;
}

VelkMusic* VelkMusic::create(QQmlEngine*, QJSEngine*) {
    // QML reads the player's properties through its meta-object.
    qmlRegisterAnonymousType<MusicPlayer>("Parvolan.Music", 1);
    MusicPlayer* player = MusicContext::current().music;
    // C++ keeps ownership, so the QML engine's garbage collector never deletes the player.
    if (player)
        QQmlEngine::setObjectOwnership(player, QQmlEngine::CppOwnership);
    return new VelkMusic(player);
}

QStringList VelkMusic::audioFilesOf(const QString& folder) {
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The dot test matters on Windows, where a leading dot does not make a file hidden and
        // `QDir` still lists it.
        if (!entry.fileName().startsWith(QLatin1Char('.')) && FileKinds::kind(entry.filePath()) == FileKind::audio)
            files.append(entry.filePath());
    }
    // As people read names: "2 song" before "10 song", case aside.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
    return files;
}

void VelkMusic::playFolderOf(const QString& path) {
    if (!m_player)
        return;
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would go with the lambda object at the first suspension.
    startDetached(
        [](QPointer<MusicPlayer> player, QString path) -> Task<void> {
            auto listing = inWorker([folder = QFileInfo(path).absolutePath()] { return audioFilesOf(folder); });
            const QStringList files = co_await std::move(listing);
            // The player may have been destroyed while the folder was being read, so the
            // `QPointer` is tested again.
            if (player)
                player->start(path, files);
        }(m_player, path),
        QStringLiteral("VelkMusic"));
}

QRectF VelkMusic::miniRect(QSizeF size, double inset, double bottomPadding) {
    return velkMiniPlayerRect(size, inset, QMarginsF(0, 0, 0, bottomPadding));
}

QVariantMap VelkMusic::playerLayout(QSizeF size, double topInset, double bottomInset, double textScale) {
    const VelkPlayerLayout layout = VelkPlayerLayout::of(size, QMarginsF(0, topInset, 0, bottomInset), textScale);
    return {{QStringLiteral("wide"), layout.wide},
            {QStringLiteral("surface"), layout.surface},
            {QStringLiteral("art"), layout.art},
            {QStringLiteral("controlsHeight"), layout.controlsHeight}};
}

QVariantList VelkMusic::fold(const QVariantList& values, int bars) {
    QList<double> numbers;
    numbers.reserve(values.size());
    // QML hands over variants; one that does not convert to a number counts as 0.
    for (const QVariant& value : values)
        numbers.append(value.toDouble());
    QVariantList folded;
    for (double level : AudioWaveforms::fold(numbers, bars))
        folded.append(level);
    return folded;
}

QString VelkMusic::time(double ms) {
    // Milliseconds become whole microseconds, so 1500.5 gives 1500500. Negative input is taken as
    // zero.
    return mediaTime(std::chrono::microseconds(qint64(std::max(0.0, ms) * 1000)));
}

void VelkMusic::copy(const QString& text, const QString& message) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    VelkToasts::showInRun(message, VelkToasts::Tone::Success);
}

void VelkMusic::showInfo() {
    if (m_player && m_player->currentPath())
        emit infoRequested(*m_player->currentPath());
}

void VelkMusic::flyToMini(QRectF from) {
    // An empty rectangle is ignored, since it also stands for "no flight pending" in
    // `m_pendingFlight`. Until `clearFlight` runs, the same rectangle emits nothing, while a
    // different one replaces it and is announced.
    if (from.isEmpty() || from == m_pendingFlight)
        return;
    m_pendingFlight = from;
    emit artFlightAsked(from);
}

} // namespace parvolan
