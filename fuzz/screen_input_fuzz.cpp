// What a watching device's input maps do to this computer's screen, on any bytes the channel's
// codec reads into a map: remote input refuses or carries them out, and never posts a position
// off the screen, whatever the numbers.

#include "host/screen/remote_input.h"
#include "toolkit/standard_message_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan::screen;
using namespace parvolan::toolkit;

namespace {

class CheckingInjector : public InputInjector {
public:
    std::optional<QRectF> bounds() override { return QRectF(0, 0, 1920, 1080); }
    QPointF pointer() override { return at; }
    void mouse(MouseEvent, QPointF p, int clicks) override {
        if (!(p.x() >= 0 && p.x() <= 1920 && p.y() >= 0 && p.y() <= 1080) || clicks < 1 || clicks > 3)
            std::abort();
        at = p;
    }
    void scroll(int, int) override {}
    void press(KeyChord) override {}
    void type(const QString& text) override {
        if (text.isEmpty())
            std::abort();
    }
    QPointF at{0, 0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariant value;
    try {
        value = StandardMessageCodec::decode(message);
    } catch (const CodecError&) {
        return 0;
    }
    static CheckingInjector injector;
    static double now = 0;
    static RemoteInput input({&injector, [] { return true; }, [] { return now += 0.1; }, 0.4, [] { return false; }});
    (void)input.input(value.toMap());
    return 0;
}
