// The readers of what a picture link's messages carry, on any JSON another device could send: the
// settings of an ask, the camera information and device look of an answer, and the remote-control
// map of an input. A fault is a crash, a sanitizer report, a value out of its range, a record that
// does not read back as itself, or a cleaned control map that cleaning changes again.

#include "app/services/picture_sharing/camera_settings.h"
#include "app/services/picture_sharing/velk_screen_control.h"

#include <QJsonDocument>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "picture_messages_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

bool within(const QJsonValue& value, double low, double high) {
    return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= low && value.toDouble() <= high;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject message = document.object();

    const CameraSettings settings = CameraSettings::fromJson(message.value(QLatin1String("settings")));
    check(settings.fps == 30 || settings.fps == 60);
    check(settings.zoom >= 0.5 && settings.zoom <= 30 && settings.exposure >= -3 && settings.exposure <= 3);
    check(!settings.focus || (*settings.focus >= 0 && *settings.focus <= 1));
    check(CameraSettings::fromJson(settings.toJson()) == settings);

    const CameraInfo info = CameraInfo::fromJson(message.value(QLatin1String("info")));
    check(info.maxZoom >= 1 && info.maxZoom <= 30 && info.minZoom >= 0.5 && info.minZoom <= 1);
    if (info.device) {
        check(info.device->screenW >= 100 && info.device->screenW <= 16'384);
        check(info.device->cutouts.size() <= 4 && info.device->rotation >= 0 && info.device->rotation <= 3);
        check(!info.device->model || info.device->model->size() <= 60);
    }
    check(CameraInfo::fromJson(info.toJson()) == info);

    if (const std::optional<QJsonObject> map = VelkScreenControl::clean(message)) {
        check(VelkScreenControl::clean(*map) == map);
        for (const char* key : {"x", "y"})
            check(!map->contains(QLatin1String(key)) || within(map->value(QLatin1String(key)), 0, 1));
        for (const char* key : {"dx", "dy"})
            check(!map->contains(QLatin1String(key)) || within(map->value(QLatin1String(key)), -1, 1));
        check(map->value(QLatin1String("text")).toString().size() <= VelkScreenControl::kLongestText);
        check(map->size() <= 3);
    }
    return 0;
}
