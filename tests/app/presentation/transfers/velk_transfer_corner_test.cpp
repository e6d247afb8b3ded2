/*
 * Checks the model behind the transfer corner: the pill that sums up the jobs, the rows of its
 * details, the delay before a finished job leaves, and the corner the card remembers. Tests start,
 * move and end jobs on a real TransferCenter and read the result from the model's pill() and
 * rows(). Time is moved by hand in two places: micros is the center's clock, and TimerBank drives
 * the dismissal timers. Changes that arrive later are waited for with runUntil.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/theme/velk_icons.h"
#include "app/presentation/transfers/velk_transfer_corner.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace parvolan {
namespace {

using test::runUntil;
using Model = VelkTransferCornerModel;

// Every dismissal timer the corner makes, moved forward together by hand.
class TimerBank {
public:
    // Enters itself in the bank when made and leaves it when destroyed, so the bank must outlive
    // each timer it hands out.
    class Timer final : public KitTimer {
    public:
        explicit Timer(TimerBank& bank)
            : m_bank(bank) {
            bank.m_timers.insert(this);
        }
        ~Timer() override { m_bank.m_timers.erase(this); }
        // Starting again replaces both the time left and the callback; a timer holds one shot at
        // most.
        void start(int ms, std::function<void()> fire) override {
            m_left = ms;
            m_fire = std::move(fire);
        }
        // An empty callback is what marks a timer as idle, so m_left may keep its old value.
        void stop() override { m_fire = nullptr; }
        void advance(int ms) {
            if (!m_fire)
                return;
            m_left -= ms;
            // The callback is moved out before it runs. The timer is then already idle, so the
            // callback may start it again or destroy it, and no member is touched afterwards.
            if (m_left <= 0)
                std::exchange(m_fire, nullptr)();
        }
        bool pending() const { return bool(m_fire); }

    private:
        TimerBank& m_bank;
        int m_left = 0;
        std::function<void()> m_fire;
    };

    // The factory keeps a pointer to this bank, so it must not be used after the bank is gone.
    Model::TimerFactory factory() {
        return [this] { return std::make_unique<Timer>(*this); };
    }
    void advance(int ms) {
        // Walks a copy, because a callback that fires may make or destroy timers and so change
        // m_timers during the loop. The count check then skips pointers whose timer has gone.
        const std::set<Timer*> timers = m_timers;
        for (Timer* timer : timers) {
            if (m_timers.count(timer))
                timer->advance(ms);
        }
    }
    // Counts armed timers only; one that was stopped or has fired may still be in the set.
    int pending() const {
        return int(std::count_if(m_timers.begin(), m_timers.end(), [](Timer* t) { return t->pending(); }));
    }

private:
    std::set<Timer*> m_timers;
};

class VelkTransferCornerTest : public ::testing::Test {
protected:
    // The order of these members matters: settings needs the folder's path and center needs
    // settings, and they are destroyed in reverse.
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    // In microseconds; the center reads it through the lambda below, so a test moves time on by
    // adding to it.
    qint64 micros = 1'000'000'000;
    TransferCenter center{settings, [this] { return micros; }};
    TimerBank timers;

    // The history's saves end before the store goes.
    void TearDown() override { test::await(center.flush()); }

    // Each call builds a new model over the same center and settings, which lets a test check what
    // outlasts a model.
    std::unique_ptr<Model> corner() { return std::make_unique<Model>(center, settings, timers.factory()); }
    // Progress is told at most every 100 ms.
    void settle(const Model& model, const std::function<bool()>& done) {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(runUntil(done)) << model.pill().value("line2").toString().toStdString();
    }
    // Makes a job that ends at once without having moved. The id lets a test dismiss it later.
    QString ended(VelkTransferState state, bool failed) {
        const QString id = center.startJob(VelkTransferDirection::sent, "Sending to B", "a.txt", {}, 100);
        center.endJob(id, state, "Sent to B", failed);
        return id;
    }
};

TEST(VelkTransferCornerTexts, TimeLeftAndSpeed) {
    // The rows sit at the changes of format: seconds are dropped from ten minutes on, and
    // 3'599'999 ms is cut to 59 minutes, not rounded up to an hour.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {500, "Almost done"},        {42'000, "42s left"},        {599'000, "9m 59s left"},
        {600'000, "10m left"},       {3'599'999, "59m left"},     {75 * 60'000, "1h 15m left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Model::leftText(c.ms), c.text) << c.ms;
    // The speed is rounded to whole bytes before it is formatted, so 1499.6 reads as 1500.
    EXPECT_EQ(Model::speedText(1499.6), LocalFilesService::formatSize(1500) + "/s");
}

TEST(VelkTransferCornerTexts, TheRunningJobsAddUp) {
    const auto job = [](QString id, qint64 bytes, qint64 total, double speed, VelkTransferState state) {
        VelkTransferJob made;
        made.id = std::move(id);
        made.bytes = bytes;
        made.total = total;
        made.speed = speed;
        made.state = state;
        return made;
    };
    // A total of 0 means the size is not known. Such a job adds its speed, 100 + 50 = 150, but not
    // its 5000 bytes, which would spoil the share done. The finished job adds nothing, not even
    // its speed.
    const VelkTransferJob known = job("a", 250, 1000, 100, VelkTransferState::moving);
    const VelkTransferJob unknown = job("b", 5000, 0, 50, VelkTransferState::moving);
    const VelkTransferJob done = job("c", 10, 9000, 999, VelkTransferState::done);
    const Model::Together sum = Model::together({known, unknown, done});
    EXPECT_EQ(sum.bytes, 250);
    EXPECT_EQ(sum.total, 1000);
    EXPECT_DOUBLE_EQ(sum.speed, 150);
    EXPECT_DOUBLE_EQ(*sum.progress, 0.25);
    EXPECT_EQ(*sum.leftMs, 5000); // ceil(750 / 150 s)
    // With no known total there is no share to give, and with no jobs no time left; both are
    // absent, not zero.
    EXPECT_FALSE(Model::together({unknown}).progress);
    EXPECT_FALSE(Model::together({}).leftMs);
}

TEST_F(VelkTransferCornerTest, ThePillSumsUpRunningJobsBothWays) {
    const auto model = corner();
    EXPECT_FALSE(model->hasJobs());
    // The empty lambda is the job's stop callback. The second job below is given none, which is
    // why its row cannot be stopped.
    const QString sent = center.startJob(VelkTransferDirection::sent, "Sending to B", "a.txt", [] {}, 1000);
    settle(*model, [&] { return model->pill().value("line1") == "Starting"; });
    EXPECT_EQ(model->pill().value("icon").toString(), icons::upload);
    EXPECT_EQ(model->pill().value("line2"), "0%");

    const QString received = center.startJob(VelkTransferDirection::received, "From B", "b.bin", {}, 0);
    center.moveJob(sent, 0, 1000);
    center.moveJob(received, 0, 0);
    // One second passes between the two reports of each job, so the bytes gained have a time to be
    // measured over.
    micros += 1'000'000;
    center.moveJob(sent, 500, 1000);
    center.moveJob(received, 4000, 0);
    // 50% is 500 of 1000 from the sent job alone; the 4000 bytes of the other have no total to
    // count against.
    settle(*model, [&] { return model->pill().value("line2").toString().startsWith("2 going · 50%"); });
    EXPECT_EQ(model->pill().value("icon").toString(), icons::swapVert);
    EXPECT_TRUE(model->pill().value("label").toString().startsWith("Transfers, "));

    // Newest first; a job with no known total shows no percentage and only the bytes done.
    const QVariantList rows = model->rows();
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap open = rows[0].toMap();
    EXPECT_EQ(open.value("title"), "b.bin");
    EXPECT_EQ(open.value("status"), "");
    EXPECT_DOUBLE_EQ(open.value("bar").toDouble(), 0);
    EXPECT_TRUE(open.value("detail").toString().startsWith(LocalFilesService::formatSize(4000) + " · "));
    EXPECT_FALSE(open.value("canStop").toBool());
    EXPECT_TRUE(rows[1].toMap().value("canStop").toBool());

    // The callback does nothing and the job is not ended, so its row stays and only shows that it
    // is stopping.
    center.stopJob(sent);
    settle(*model, [&] { return model->rows()[1].toMap().value("stopping").toBool(); });
}

TEST_F(VelkTransferCornerTest, FinishedJobsLeaveAfterTheirOwnDelay) {
    const auto model = corner();
    // The second row is stopped and failed at once: the failed flag decides its words, tone and
    // delay, not the state.
    const struct {
        VelkTransferState state;
        bool failed;
        int ms;
        const char* status;
        const char* tone;
    } cases[] = {
        {VelkTransferState::done, false, Model::kDoneMs, "Done", "success"},
        {VelkTransferState::stopped, true, Model::kFailedMs, "Failed", "danger"},
        {VelkTransferState::stopped, false, Model::kStoppedMs, "Stopped", "warning"},
    };
    for (const auto& c : cases) {
        ended(c.state, c.failed);
        // Read without settle(): an ending shows at once, unlike progress.
        ASSERT_EQ(model->rows().size(), 1);
        const QVariantMap row = model->rows()[0].toMap();
        EXPECT_EQ(row.value("status"), c.status);
        EXPECT_EQ(row.value("tone"), c.tone);
        EXPECT_EQ(model->pill().value("label"), "Sent to B");
        EXPECT_EQ(model->pill().value("tone"), c.tone);
        // One millisecond short of the delay the job must still be there, and the next one removes
        // it. That leaves the model empty for the next case.
        timers.advance(c.ms - 1);
        EXPECT_TRUE(model->hasJobs()) << c.status;
        timers.advance(1);
        EXPECT_FALSE(model->hasJobs()) << c.status;
    }
    // A job dismissed by other means takes its pending timer with it.
    const QString id = ended(VelkTransferState::done, false);
    EXPECT_EQ(timers.pending(), 1);
    center.dismissJob(id);
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(VelkTransferCornerTest, TheCardSettlesInTheCornerItIsFlungTowardsAndRemembersIt) {
    {
        const auto model = corner();
        // x is 1 at the right and -1 at the left, y is 1 at the bottom and -1 at the top. With
        // nothing stored the card starts at the bottom right.
        EXPECT_EQ(model->corner(), QPointF(1, 1));
        model->drop(0, 0, 500, 300); // no drag: nothing happens
        EXPECT_EQ(model->corner(), QPointF(1, 1));

        // Dragged just left of the middle and let go slowly: left.
        model->move(-260, -160, 500, 300);
        EXPECT_TRUE(model->dragging());
        // Half of 500 × 300 is 250 × 150, so a move of -260, -160 ends 10 past the middle both
        // ways.
        EXPECT_LT(model->place().x(), 0);
        model->drop(0, 0, 500, 300);
        EXPECT_FALSE(model->dragging());
        EXPECT_EQ(model->corner(), QPointF(-1, -1));
        // The corner is saved a little after the drop, so the stored value is waited for.
        ASSERT_TRUE(runUntil([&] { return settings.getString(Model::kCornerKey) == "tl"; }));

        // From the left half, a fast fling to the right: right.
        model->move(240, 0, 500, 300);
        // 240 is 10 short of the middle, so the place alone would keep the card left; the speed of
        // 1200 carries it over. With no speed upwards or downwards it stays at the top.
        ASSERT_LT(model->place().x(), 0);
        model->drop(1200, 0, 500, 300);
        EXPECT_EQ(model->corner(), QPointF(1, -1));
        ASSERT_TRUE(runUntil([&] { return settings.getString(Model::kCornerKey) == "tr"; }));
    }
    // The first model is gone by now, so this corner can only come from the settings.
    EXPECT_EQ(corner()->corner(), QPointF(1, -1));
    // A stored word that names no corner falls back to the bottom right.
    test::await(settings.setString(Model::kCornerKey, "middle"));
    EXPECT_EQ(corner()->corner(), QPointF(1, 1));
}

TEST_F(VelkTransferCornerTest, TheDetailsCloseWhenTheLastJobGoes) {
    const auto model = corner();
    // A finished job still has its row until its delay ends, so there are details to open.
    ended(VelkTransferState::done, false);
    model->toggle();
    EXPECT_TRUE(model->isOpen());
    // The only job leaves here, and the details close without a second toggle().
    timers.advance(Model::kDoneMs);
    EXPECT_FALSE(model->isOpen());
}

} // namespace
} // namespace parvolan
