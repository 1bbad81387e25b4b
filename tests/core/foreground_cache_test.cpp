// The foreground cache both real backends keep (platform/foreground_cache.h),
// over a fake desktop in virtual time: the first look on the starting thread,
// the listener told of a program change on the cache's thread while the
// cache does not count as current yet (a press seen then waits for it), no
// call for another window of the same program or a look that found nothing
// new, and the thread's end when the source closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foreground_cache.h"
#include "sim_world.h"

namespace {

using platform::WindowId;

// The desktop as a backend sees it. show() brings a window to the front
// (window_in_front sees it at once) and wakes the waiting cache, as a
// property change or a poll would.
class FakeDesktop final : public platform::ForegroundSource {
public:
    FakeDesktop(WindowId window, std::string program) : front_{window, std::move(program)} {}

    void show(WindowId window, std::string program) {
        front_ = Look{window, std::move(program)};
        unchanged_ = false;
        wake_.notify();
    }
    // A wake after which the backend finds the window of its last look.
    void nudge() {
        unchanged_ = true;
        wake_.notify();
    }
    void close() {
        closed_ = true;  // before the wake: the woken wait must see it
        wake_.notify();
    }
    int looks() const { return looks_; }
    // As a backend that cannot ask which window is in front.
    void blind() { blind_ = true; }

    std::optional<Look> look() override {
        ++looks_;
        if (unchanged_) return std::nullopt;
        return front_;
    }
    bool wait_for_change() override {
        while (!wake_.wait_ms(1000)) {
        }
        return !closed_;
    }
    std::optional<WindowId> window_in_front() override {
        if (blind_) return std::nullopt;
        return front_.window;
    }

private:
    Look front_;
    bool unchanged_ = false;
    bool closed_ = false;
    bool blind_ = false;
    int looks_ = 0;
    platform::Wakeup wake_;
};

// What the listener saw at each call.
struct Heard {
    std::string program;
    bool current;
    bool on_test_thread;
    std::int64_t t;
};

class ForegroundCacheTest : public testing::Test {
protected:
    void TearDown() override {
        desktop.close();
        cache.reset();  // joins the cache's thread before the World checks for live ones
    }

    void listen() {
        cache->watch([this] {
            heard.push_back(
                {cache->program(), cache->is_current(), std::this_thread::get_id() == test_thread, world.now()});
        });
    }

    sim::World world;
    const std::thread::id test_thread = std::this_thread::get_id();
    FakeDesktop desktop{7, "game.exe"};
    std::unique_ptr<platform::ForegroundCache> cache = std::make_unique<platform::ForegroundCache>();
    std::vector<Heard> heard;
};

TEST_F(ForegroundCacheTest, FirstLookIsMadeBeforeStartReturns) {
    EXPECT_TRUE(cache->is_current());  // nothing to compare with yet
    EXPECT_EQ(cache->program(), "");
    cache->start(desktop, "foreground");
    EXPECT_EQ(desktop.looks(), 1);
    EXPECT_EQ(cache->program(), "game.exe");
    EXPECT_TRUE(cache->is_current());
    EXPECT_EQ(world.now(), 0);
    listen();  // called once at once, on the calling thread
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].program, "game.exe");
    EXPECT_TRUE(heard[0].on_test_thread);
}

TEST_F(ForegroundCacheTest, ListenerRunsBeforeTheCacheSettlesOnTheNewWindow) {
    cache->start(desktop, "foreground");
    listen();
    heard.clear();
    world.sleep(5);
    desktop.show(8, "editor");
    // Window 8 is in front, the cache has not looked yet.
    EXPECT_FALSE(cache->is_current());
    EXPECT_EQ(cache->program(), "game.exe");
    world.sleep(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].program, "editor");
    EXPECT_FALSE(heard[0].current);  // a press seen while the listener runs still waits
    EXPECT_FALSE(heard[0].on_test_thread);
    EXPECT_EQ(heard[0].t, 5);
    EXPECT_TRUE(cache->is_current());
}

TEST_F(ForegroundCacheTest, NoCallWithoutAProgramChange) {
    cache->start(desktop, "foreground");
    listen();
    heard.clear();
    desktop.show(9, "game.exe");  // another window of the same program
    EXPECT_FALSE(cache->is_current());
    world.sleep(1);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(cache->is_current());
    desktop.nudge();  // the backend knows nothing changed
    world.sleep(1);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(desktop.looks(), 3);
    EXPECT_TRUE(cache->is_current());
    EXPECT_EQ(cache->program(), "game.exe");
}

TEST_F(ForegroundCacheTest, RemovedListenerHearsNothingAndTheCacheGoesOn) {
    cache->start(desktop, "foreground");
    listen();
    cache->watch({});
    heard.clear();
    desktop.show(8, "editor");
    world.sleep(1);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(cache->program(), "editor");
    EXPECT_TRUE(cache->is_current());
}

TEST_F(ForegroundCacheTest, CurrentWhereTheBackendCannotTell) {
    cache->start(desktop, "foreground");
    desktop.blind();
    desktop.show(8, "editor");
    EXPECT_TRUE(cache->is_current());
}

TEST_F(ForegroundCacheTest, ThreadEndsWhenTheSourceClosesWithoutLookingAgain) {
    cache->start(desktop, "foreground");
    world.sleep(1);
    EXPECT_EQ(world.live_threads(), std::vector<std::string>{"foreground"});
    desktop.close();
    world.sleep(1);
    EXPECT_TRUE(world.live_threads().empty());
    EXPECT_EQ(desktop.looks(), 1);
    EXPECT_EQ(cache->program(), "game.exe");
}

}  // namespace
