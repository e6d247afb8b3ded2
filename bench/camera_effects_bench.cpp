// The camera's picture on this computer, timed: the effects pipeline per 1080p picture with no
// look, with a colour filter and with a background that needs the person mask (against the load
// governor's 17 ms and 9 ms); each colour filter, each background kind and each face sticker
// alone per 1080p picture, beside the nearest plain OpenCV call where one does the same job
// (the floor); face analysis per 512-pixel copy (dlib, with and without
// landmarks); the look thumbnail strip; and the time from a frame's arrival at a view to its
// picture reaching the virtual camera. Prints medians; asserts nothing.
//   camera_effects_bench [photo]   (default: the astronaut photo of python3-skimage)
#include "bench/bench_support.h"
#include "host/camera/camera_effects.h"
#include "host/camera/camera_view.h"
#include "host/camera/dlib_face_finder.h"
#include "host/camera/face_analysis.h"
#include "host/camera/load_governor.h"
#include "host/camera/look_thumbnails.h"
#include "host/camera/looks/backgrounds.h"
#include "host/camera/looks/camera_art.h"
#include "host/camera/looks/face_stickers.h"
#include "host/camera/looks/face_warps.h"
#include "host/camera/person_mask.h"

#include <QGuiApplication>
#include <QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <thread>

using namespace parvolan;
using namespace parvolan::camera;

namespace {

// Milliseconds on the steady clock, which a change of the system time cannot move. The start of
// the count has no meaning, so only differences between two readings are used;
// decodeToVirtualCamera subtracts a reading taken at the push from one taken in
// StampingTarget::write.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A 1920×1080 camera picture with the photo's person in it.
QImage cameraPicture(const QString& photo) {
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(QColor(120, 130, 140));
    QPainter painter(&picture);
    // A photo that cannot be read gives a null image, and the picture then stays plain grey: the
    // timings still run, but without a person in them. A readable one is stretched to a 1080-pixel
    // square from x = 560, which timeLooks relies on for its face points.
    const QImage person(photo);
    if (!person.isNull())
        painter.drawImage(QRect(560, 0, 1080, 1080), person);
    return picture;
}

// Builds a pipeline of its own for one look, renders once untimed, then takes the median of 60
// renders of the same picture. Only with `faces` set does the pipeline get a finder, which a look
// that needs the person mask depends on.
double timeLook(const QImage& picture, const QVariantMap& look, bool faces) {
    CameraEffects::Parts parts;
    if (faces)
        parts.faces = std::make_shared<DlibFaceFinder>();
    CameraEffects effects(std::move(parts));
    effects.setLook(EffectsLook::fromMap(look));
    // A first analysis gives the mask; the governor is kept at full size by fresh objects.
    effects.render(picture, 0, false);
    // The wait stands before the timed loop, so that the first analysis is not counted in any
    // sample.
    effects.waitForAnalysis(30000);
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) {
        const double start = nowMs();
        effects.render(picture, 0, false);
        times.push_back(nowMs() - start);
    }
    return bench::median(times);
}

// Calls `work` once untimed, so that first-time allocations and cold caches stay out of the
// samples, then times `runs` further calls. With 9 runs the work is done ten times, so it must be
// repeatable without changing its own input.
double medianOf(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = nowMs();
        work();
        times.push_back(nowMs() - start);
    }
    return bench::median(times);
}

// The nearest single OpenCV call for a filter, where one does the same kind of work.
std::function<void()> floorFor(const QString& name, const cv::Mat& p) {
    // Shared by all the returned functions and kept between calls, so OpenCV can reuse its buffer
    // while size and type stay the same. The functions hold `p` by reference: the picture must
    // outlive them.
    static cv::Mat sink;
    const cv::Matx44f matrix = cv::Matx44f::eye();
    if (name == "warm" || name == "cool" || name == "golden" || name == "cyber" || name == "vivid" || name == "posterize")
        return [&p, matrix] { cv::transform(p, sink, matrix); };
    if (name == "mono" || name == "noir" || name == "night" || name == "xray")
        return [&p] { cv::cvtColor(p, sink, cv::COLOR_BGRA2GRAY); };
    if (name == "thermal")
        return [&p] {
            cv::Mat grey;
            cv::cvtColor(p, grey, cv::COLOR_BGRA2GRAY);
            cv::applyColorMap(grey, sink, cv::COLORMAP_JET);
        };
    // Shrinking to 70 by 40 and enlarging again without smoothing leaves blocks of about 27 by 27
    // pixels at 1080p (1920 / 70 = 27.4, 1080 / 40 = 27).
    if (name == "pixel")
        return [&p] {
            cv::Mat small;
            cv::resize(p, small, cv::Size(70, 40), 0, 0, cv::INTER_NEAREST);
            cv::resize(small, sink, p.size(), 0, 0, cv::INTER_NEAREST);
        };
    // The empty size lets OpenCV derive the kernel from sigma: for 8-bit pictures sigma 3 gives 3
    // × 6 + 1 = 19 pixels a side.
    if (name == "dream" || name == "vhs")
        return [&p] { cv::GaussianBlur(p, sink, cv::Size(), 3); };
    if (name == "neon" || name == "sketch" || name == "comic")
        return [&p] { cv::Sobel(p, sink, CV_16S, 1, 0); };
    // An empty function tests as false, which timeLooks takes as "no floor to print".
    return {};
}

// Each look's own stage at 1080p, outside the pipeline, so the stage's cost is what is shown.
void timeLooks(const QImage& picture) {
    // The inner cv::Mat only borrows the QImage's bytes, and the const_cast is there because its
    // constructor wants a writable pointer. The clone gives the benchmark pixels of its own, so
    // nothing below can write into the caller's picture. RGB32 has four bytes a pixel, hence
    // CV_8UC4.
    const cv::Mat p = cv::Mat(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                              picture.bytesPerLine()).clone();
    std::printf("colour filters alone per 1080p picture (budget: %.0f ms for the whole look)\n", LoadGovernor::kSlowMs);
    const FilterCatalogue filters = FilterCatalogue::standard();
    for (const QString& name : LookThumbnails::filterNames()) {
        if (name == QLatin1String("none"))
            continue;
        const double ms = medianOf(9, [&] { filters.apply(name, p, 1.0); });
        const std::function<void()> floor = floorFor(name, p);
        if (floor)
            std::printf("  %-10s %6.2f ms   (plain OpenCV floor %.2f ms)\n", qPrintable(name), ms, medianOf(9, floor));
        else
            std::printf("  %-10s %6.2f ms\n", qPrintable(name), ms);
    }
    {
        cv::Mat sink;
        std::printf("  mix 0.5    %6.2f ms   (cv::addWeighted is the mix)\n",
                    medianOf(9, [&] { sink = mixPictures(p, p, 0.5); }));
    }
    // The test photo's face, where cameraPicture puts it.
    EffectsFace face;
    // Scales points measured on a 512-pixel photo to the 1080-pixel square that cameraPicture
    // draws from x = 560. The first eye at (202, 101) lands at about (986, 213), since k is 2.11.
    // The points are fixed, so another photo is still drawn on at these places; a change to the
    // square in cameraPicture has to be made here too.
    const double k = 1080.0 / 512;
    const auto at = [k](double x, double y) { return QPointF(560 + x * k, y * k); };
    face.eyeA = at(202, 101);
    face.eyeB = at(247, 102);
    face.nose = at(224, 124);
    face.mouth = at(222, 145);
    face.box = QRectF(at(175, 60), at(272, 175));
    // The mask is made and softened once, outside the timed work, so the background figures hold
    // the compositing alone and each kind works from the same mask.
    cv::Mat mask = headAndShoulders({face}, p.size());
    cv::GaussianBlur(mask, mask, cv::Size(), 2.1, 2.1);
    CameraArt art;
    // The pipeline cover-crops a photo once per working size and keeps it; the stage gets that.
    const cv::Mat photo = coverCropped(cv::Mat(3000, 4000, CV_8UC4, cv::Scalar(40, 120, 200, 255)), p.size());
    std::printf("backgrounds alone per 1080p picture\n");
    for (const QString& kind : backgroundKinds()) {
        if (kind == QLatin1String("off"))
            continue;
        EffectsLook look;
        look.background = kind;
        // Only the "photo" kind is handed the cropped photo; the others get an empty picture.
        const double ms = medianOf(9, [&] { behindPerson(p, mask, look, kind == QLatin1String("photo") ? photo : cv::Mat(), art); });
        if (kind == QLatin1String("blur")) {
            cv::Mat sink;
            // Comes to 1.5 × 26.4 = 39.6, printed as 40. The kernel derived from it is 239 pixels
            // wide, so the plain blur is slow and gets three timed runs instead of nine.
            const double sigma = 1.5 * (6 + 34 * 0.6);
            std::printf("  %-10s %6.2f ms   (cv::GaussianBlur at sigma %.0f: %.2f ms)\n", qPrintable(kind), ms, sigma,
                        medianOf(3, [&] { cv::GaussianBlur(p, sink, cv::Size(), sigma, sigma); }));
        } else {
            std::printf("  %-10s %6.2f ms\n", qPrintable(kind), ms);
        }
    }
    std::printf("face stickers and warps alone per 1080p picture (one face)\n");
    QString heaviest;
    double most = 0;
    for (const QString& name : stickerNames()) {
        if (name == QLatin1String("none"))
            continue;
        // cv::Mat copies share their pixels, so without the clone a `warped` result that shares
        // p's pixels would let the stickers pile up on `p` from run to run. The clone is part of
        // each figure, which is why the cost of a plain copy is printed beside the heaviest one.
        const double ms = medianOf(9, [&] {
            cv::Mat work = warped(p, {face}, name).clone();
            drawStickers(work, {face}, name, 1.0, art);
        });
        if (ms > most) {
            most = ms;
            heaviest = name;
        }
        std::printf("  %-10s %6.2f ms\n", qPrintable(name), ms);
    }
    {
        cv::Mat sink;
        std::printf("  heaviest: \"%s\" at %.2f ms (a plain picture copy, cv::Mat::clone: %.2f ms)\n", qPrintable(heaviest), most,
                    medianOf(9, [&] { sink = p.clone(); }));
    }
}

// H.264 access units of FFmpeg's test pattern at 1080p.
QList<QByteArray> pattern(int frames) {
    QProcess ffmpeg;
    // The delimiters asked for with aud=1 are what the split below looks for. With no B-frames the
    // pictures come out in the order they are sent, so the view need not hold one back for a later
    // one.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30", "-frames:v", QString::number(frames),
                  "-c:v", "libx264", "-bf", "0", "-g", "30", "-tune", "zerolatency", "-x264-params",
                  "aud=1:repeat-headers=1", "-f", "h264", "-"});
    ffmpeg.waitForFinished(120000);
    const QByteArray stream = ffmpeg.readAllStandardOutput();
    // The length is given because the bytes begin with zeros, which would otherwise end the string
    // at once.
    const QByteArray delimiter("\x00\x00\x00\x01\x09", 5);
    QList<QByteArray> units;
    qsizetype at = stream.indexOf(delimiter);
    // Each unit runs from one delimiter up to the next, and the last to the end of the stream.
    // With delimiters at 0 and 700 in 1200 bytes, the units are 0 to 699 and 700 to 1199. Without
    // any delimiter, as when ffmpeg did not start, the list is empty.
    while (at >= 0) {
        const qsizetype next = stream.indexOf(delimiter, at + 1);
        units << stream.mid(at, next < 0 ? -1 : next - at);
        at = next;
    }
    return units;
}

// Stands at the far end of the path and keeps the time of each write instead of the picture. It
// owns neither the mutex nor the list: both must outlive it, and the mutex lets write run on
// another thread than the one reading the list.
struct StampingTarget final : CameraTarget {
    std::mutex* lock;
    std::vector<double>* written;
    StampingTarget(std::mutex* l, std::vector<double>* w) : lock(l), written(w) {}
    bool write(const QImage&) override {
        std::lock_guard<std::mutex> held(*lock);
        written->push_back(nowMs());
        return true;
    }
};

void decodeToVirtualCamera() {
    const QList<QByteArray> units = pattern(90);
    std::mutex lock;
    std::vector<double> written;
    VirtualCamera::Options options;
    // The target gets pointers to `lock` and `written`, which are declared before `apps` and so
    // are destroyed after it. Keep that order.
    options.open = [&](QString*) { return std::make_unique<StampingTarget>(&lock, &written); };
    VirtualCamera apps(options);
    std::promise<void> open;
    apps.feed(1, true, [&](std::optional<QString>) { open.set_value(); });
    // No picture is pushed until feed has called back, so the time taken to open the target is in
    // none of the latencies.
    open.get_future().wait();
    CameraView::Parts parts;
    parts.apps = &apps;
    CameraView view(1, [](QVariantMap) {}, parts);
    view.setFeedsApps(true);
    std::vector<double> latencies;
    for (const QByteArray& unit : units) {
        QByteArray frame(22, '\0');
        frame[0] = 'V';
        frame[1] = 'V';
        frame[2] = 1;
        // Counted before the push, so a picture written while push is still running is noticed
        // too.
        size_t before = 0;
        {
            std::lock_guard<std::mutex> held(lock);
            before = written.size();
        }
        const double pushed = nowMs();
        view.push(frame + unit);
        // At 30 pictures a second: wait for this one to come out (or for its time to pass).
        QElapsedTimer timer;
        timer.start();
        // The stamp is taken inside write, so the steps of up to 2 ms in this loop do not add to
        // the latency. A picture that is not out within 33 ms leaves no sample, and the summary
        // shows how many were counted.
        while (timer.elapsed() < 33) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            std::lock_guard<std::mutex> held(lock);
            if (written.size() > before) {
                latencies.push_back(written.back() - pushed);
                break;
            }
        }
        // Uses up the rest of the 33 ms, so units go in at about 30 a second even when a picture
        // is out early: after 12 ms, another 21 are spent here.
        while (timer.elapsed() < 33)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    std::printf("decode to virtual camera, 1080p H.264: median %.1f ms over %zu of %lld pictures\n",
                bench::median(latencies), latencies.size(), qlonglong(units.size()));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString photo = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    const QImage picture = cameraPicture(photo);

    std::printf("effects per 1080p picture (governor: slower than %.0f ms steps down, quicker than %.0f ms steps up)\n",
                LoadGovernor::kSlowMs, LoadGovernor::kQuickMs);
    std::printf("  no look:               %.2f ms\n", timeLook(picture, {}, false));
    std::printf("  mirror only:           %.2f ms\n", timeLook(picture, {{"mirror", true}}, false));
    std::printf("  filter \"warm\":         %.2f ms\n", timeLook(picture, {{"filter", "warm"}}, false));
    std::printf("  filter \"vivid\":        %.2f ms\n", timeLook(picture, {{"filter", "vivid"}}, false));
    std::printf("  background blur, mask: %.2f ms\n",
                timeLook(picture, {{"background", QVariantMap{{"kind", "blur"}}}}, true));

    timeLooks(picture);

    const QSize size = FaceAnalysis::analysisSize(picture.size());
    const QImage small = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    DlibFaceFinder finder;
    for (const bool landmarks : {false, true}) {
        // One untimed search for each mode keeps whatever a first call sets up out of the median.
        finder.find(small, landmarks);
        std::vector<double> times;
        size_t found = 0;
        for (int i = 0; i < 20; ++i) {
            const double start = nowMs();
            found = finder.find(small, landmarks).size();
            times.push_back(nowMs() - start);
        }
        std::printf("face analysis per %dx%d copy%s: %.1f ms (%zu face)\n", size.width(), size.height(),
                    landmarks ? " with landmarks" : "", bench::median(times), found);
    }

    {
        // cv::Mat takes rows first: this is a tile 234 wide and 132 high.
        const cv::Mat base(132, 234, CV_8UC4, cv::Scalar(90, 120, 200, 255));
        std::vector<double> times;
        for (int i = 0; i < 10; ++i) {
            const double start = nowMs();
            // The filter catalogue is built anew within each timed run, so its cost is part of the
            // figure.
            LookThumbnails::strip(base, FilterCatalogue::standard(), 0);
            times.push_back(nowMs() - start);
        }
        std::printf("look thumbnail strip, 26 tiles of 234x132: %.1f ms (1200 ms allowed)\n", bench::median(times));
    }
    decodeToVirtualCamera();
    return 0;
}
