// What an engine makes asynchronously is made in slices on later turns of the event loop, with no
// window drawing frames to drive it.
#include "app/presentation/sliced_incubation.h"
#include "tests/support/test_env.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

TEST(SlicedIncubation, MakesAnAsynchronousObjectOnLaterTurnsOfTheEventLoop) {
    SlicedIncubation slices(std::chrono::milliseconds(5));
    QQmlEngine engine;
    engine.setIncubationController(&slices);
    QQmlComponent component(&engine);
    component.setData("import QtQml\nQtObject { property int answer: 42 }", QUrl());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();

    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component.create(incubator);
    // Not made on the spot: an engine without a controller would have made it already.
    EXPECT_TRUE(incubator.isLoading());

    ASSERT_TRUE(test::runUntil([&] { return incubator.isReady(); }));
    const std::unique_ptr<QObject> made(incubator.object());
    EXPECT_EQ(made->property("answer").toInt(), 42);
}

} // namespace
