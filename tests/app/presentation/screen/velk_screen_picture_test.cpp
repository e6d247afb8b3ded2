// A picture item against pictures published from another thread, as the decoder publishes them.

#include "app/presentation/screen/velk_screen_picture.h"
#include "toolkit/texture_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace parvolan {
namespace {

// Pictures keep coming while page after page opens and closes over the same view: every listener
// the registry hands out on the publishing thread may still run while its item is being destroyed,
// and none of them may reach that item (under the address sanitizer a post to a freed item shows;
// without it the heap's own checks end the run sooner or later).
TEST(VelkScreenPicture, ItemsComeAndGoWhilePicturesArriveFromAnotherThread) {
    toolkit::TextureRegistry textures;
    constexpr int kView = 7;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    std::atomic_bool stop{false};
    std::thread publisher([&] {
        while (!stop.load())
            textures.publish(kView, picture);
    });
    int shown = 0;
    for (int round = 0; round < 300; ++round) {
        auto item = std::make_unique<VelkScreenPicture>(&textures);
        item->setView(kView);
        QElapsedTimer spent;
        spent.start();
        while (item->shown() == 0 && spent.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        shown += item->shown() > 0;
        item.reset();
        // What was posted to the item went with it; what comes after finds no one.
        QCoreApplication::processEvents();
    }
    stop = true;
    publisher.join();
    EXPECT_GT(shown, 0) << "no picture ever reached an item";
}

// The item takes the newest picture once told, and a new view starts from that view's picture.
TEST(VelkScreenPicture, ShowsTheNewestPictureOfItsViewAndFollowsAChangeOfView) {
    toolkit::TextureRegistry textures;
    VelkScreenPicture item(&textures);
    item.setView(1);
    QImage one(2, 2, QImage::Format_RGB32);
    one.fill(Qt::red);
    textures.publish(1, one);
    textures.publish(1, one);
    textures.publish(2, one);
    QCoreApplication::processEvents();
    EXPECT_EQ(item.shown(), 1) << "two pictures before the window's turn are one draw";
    item.setView(2);
    textures.publish(1, one);
    QCoreApplication::processEvents();
    EXPECT_EQ(item.shown(), 1) << "the old view no longer tells the item";
    textures.publish(2, one);
    QCoreApplication::processEvents();
    EXPECT_EQ(item.shown(), 2);
}

} // namespace
} // namespace parvolan
