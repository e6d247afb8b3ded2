#include "app/services/playback/stream_seeking.h"

#include <QMediaPlayer>

#include <glib-object.h>

#include <cstring>

namespace parvolan {

namespace {

// Bytes of the stream kept around the place playing: a minute or more of an ordinary video.
// A move outside them asks the stream for the range it needs.
constexpr guint64 kRingBytes = 16 * 1024 * 1024;

// Set only while a player on this thread takes its source: other players, and the elements
// the decoder adds on its own threads later, are left as they are.
thread_local bool t_opening = false;

gboolean elementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (!t_opening || count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1]))
        return TRUE;
    auto* element = static_cast<GObject*>(g_value_get_object(&values[1]));
    if (element && std::strcmp(G_OBJECT_TYPE_NAME(element), "GstURIDecodeBin") == 0 &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "ring-buffer-max-size"))
        g_object_set(element, "ring-buffer-max-size", kRingBytes, nullptr);
    // The hook stays for the next player.
    return TRUE;
}

// GStreamer is loaded and its types known once its backend made the first player or sink;
// with another backend there is no bin to watch.
bool watchBins() {
    static const bool watching = [] {
        const GType bin = g_type_from_name("GstBin");
        if (bin == 0)
            return false;
        const guint added = g_signal_lookup("element-added", bin);
        if (added == 0)
            return false;
        g_signal_add_emission_hook(added, 0, &elementAdded, nullptr, nullptr);
        return true;
    }();
    return watching;
}

} // namespace

void openSeekable(const std::function<void()>& open) {
    if (!watchBins()) {
        open();
        return;
    }
    t_opening = true;
    open();
    t_opening = false;
}

PlayerStartPlace::PlayerStartPlace(QMediaPlayer* player) : QObject(player), m_player(player) {
    m_ticks.setInterval(kWaitTickMs);
    QObject::connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
        // Once it plays, its reports tell whether to ask again.
        if (playing)
            m_ticks.stop();
        if (const auto again = m_place.reported(playing, ms))
            m_player->setPosition(*again);
    });
    QObject::connect(&m_ticks, &QTimer::timeout, this, [this] {
        const auto again = m_player->playbackState() == QMediaPlayer::PlayingState
                               ? std::nullopt
                               : m_place.waiting(m_player->position());
        if (again)
            m_player->setPosition(*again);
        else
            m_ticks.stop();
    });
}

void PlayerStartPlace::seek(qint64 ms) {
    m_place.asked(ms);
    m_player->setPosition(ms);
    if (m_player->playbackState() != QMediaPlayer::PlayingState)
        m_ticks.start();
}

} // namespace parvolan
