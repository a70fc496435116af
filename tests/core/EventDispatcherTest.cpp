/*
 * Tests the two roles of EventDispatcher. The first is per-window host callbacks, in ten
 * add/remove pairs for keys, buttons, motion and the wheel, which DispatchToCallbacks reaches. The
 * second is an event bus of typed listeners, which Dispatch reaches. Host callbacks are plain
 * function pointers taking (a, b, id) or (delta, id), so they record into g_calls, and take()
 * drains it per check. The cases cover event id hashing, how payload and modifiers become
 * arguments, rejection of bad arguments, duplicate entries, window ids, changes made from inside a
 * callback, windows freed while registered, and registration racing dispatch on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/IWindow.h"
#include "tests/support/FakeWindow.h"

using namespace vantle;

namespace {

// Raises the caller's flag on destruction, so a test can see that the dispatcher does not keep a
// window alive.
class FakeWindow : public test::FakeWindow {
public:
    explicit FakeWindow(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~FakeWindow() override {
        if (destroyed_) *destroyed_ = true;
    }

private:
    bool* destroyed_;
};

// Its own allocation, apart from the control block, so a freed window's
// address can come back for the next one.
std::shared_ptr<IWindow> new_window(bool* destroyed = nullptr) {
    // Built with new rather than make_shared. make_shared's single block would keep the object's
    // memory while any weak_ptr survived.
    return std::shared_ptr<IWindow>(new FakeWindow(destroyed));
}

// The host's callbacks are plain functions, so what they saw goes here.
std::vector<std::string> g_calls;

template <int N>
void input_callback(int a, int b, int id) {
    // Records "fN(a,b,id)". N tells which registered function ran.
    g_calls.push_back("f" + std::to_string(N) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                      std::to_string(id) + ")");
}
template <int N>
void wheel_callback(int delta, int id) {
    g_calls.push_back("w" + std::to_string(N) + "(" + std::to_string(delta) + "," + std::to_string(id) + ")");
}

using Calls = std::vector<std::string>;

struct EventCallbacks : ::testing::Test {
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { g_calls.clear(); }

    std::shared_ptr<Variant> key(int code) { return make_variant_int(code); }
    std::shared_ptr<Variant> xy(int x, int y) { return make_variant_int2({x, y}); }
    // With no target given, send uses the fixture's window. Passing null therefore never tests "no
    // window", and the row test calls DispatchToCallbacks directly for that.
    bool send(std::uint64_t type, std::shared_ptr<Variant> payload, int modifiers = 0,
              std::shared_ptr<IWindow> target = nullptr) {
        return dispatcher.DispatchToCallbacks(make_event(type, std::move(payload)), modifiers,
                                              target ? target : window);
    }
    Calls take() {
        Calls out;
        // Swapping empties g_calls, so each check sees only the calls made since the previous
        // take.
        out.swap(g_calls);
        return out;
    }

    EventDispatcher dispatcher;
    std::shared_ptr<IWindow> window = new_window();
};

}  // namespace

TEST(EventTypes, IdsArePublishedFnv1a64OfTheNames) {
    static_assert(fnv1a_64("") == 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
    // Bytes above 0x7f count unsigned.
    EXPECT_EQ(fnv1a_64("\xff"), (0xcbf29ce484222325ull ^ 0xffull) * 0x100000001b3ull);

    // Each id must equal the hash of its name, and the inner loop checks all pairs are distinct.
    // Two names hashing alike would fail here.
    const std::pair<const char*, std::uint64_t> ids[] = {
        {"EventKeyDown", kEventKeyDown},         {"EventKeyUp", kEventKeyUp},
        {"EventLButtonDown", kEventLButtonDown}, {"EventLButtonUp", kEventLButtonUp},
        {"EventMButtonDown", kEventMButtonDown}, {"EventMButtonUp", kEventMButtonUp},
        {"EventRButtonDown", kEventRButtonDown}, {"EventRButtonUp", kEventRButtonUp},
        {"MouseMove", kMouseMove},               {"MouseWheel", kMouseWheel},
        {"EventUpdated", kEventUpdated},         {"EventClosed", kEventClosed},
        {"EventChanged", kEventChanged},
    };
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(ids[i].second, fnv1a_64(ids[i].first)) << ids[i].first;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i].second, ids[j].second) << ids[i].first;
    }
}

TEST(EventTypes, MakeEventKeepsTypePayloadAndTarget) {
    int native = 0;
    auto payload = make_variant_char('x');
    std::shared_ptr<Event> event = make_event(kEventKeyDown, payload, &native);
    EXPECT_EQ(event->Type(), kEventKeyDown);
    EXPECT_EQ(event->Payload(), payload);
    // The target pointer comes back exactly as given. It is only an address.
    EXPECT_EQ(event->Target(), &native);
}

// Every kind registered on one window; each event reaches exactly its own.
TEST_F(EventCallbacks, EachEventReachesItsKindWithItsArguments) {
    // Every kind is registered on the one window with id 5. Only the first result is asserted.
    ASSERT_EQ(dispatcher.AddKeyDownCallback(window, input_callback<1>, 5), Results::Completion);
    dispatcher.AddKeyUpCallback(window, input_callback<2>, 5);
    dispatcher.AddLButtonDownCallback(window, input_callback<3>, 5);
    dispatcher.AddLButtonUpCallback(window, input_callback<4>, 5);
    dispatcher.AddRButtonDownCallback(window, input_callback<5>, 5);
    dispatcher.AddRButtonUpCallback(window, input_callback<6>, 5);
    dispatcher.AddMButtonDownCallback(window, input_callback<7>, 5);
    dispatcher.AddMButtonUpCallback(window, input_callback<8>, 5);
    dispatcher.AddMouseMoveCallback(window, input_callback<9>, 5);
    dispatcher.AddMouseWheelCallback(window, wheel_callback<10>, 5);
    auto other = new_window();

    struct Row {
        const char* name;
        std::shared_ptr<Event> event;
        int modifiers;
        std::shared_ptr<IWindow> target;
        bool result;
        Calls calls;
    };
    // Key events pass the payload as a and the modifiers as b, e.g. f1(65,3,5). Button and move
    // events pass x and y and drop the modifiers, e.g. f3(10,20,5) despite modifiers 3. The wheel
    // gets only payload and id. A bus-only or unknown type, another window, a missing payload,
    // event or window all return false and call nothing.
    const Row rows[] = {
        {"key down with modifiers", make_event(kEventKeyDown, key(65)), 3, window, true, {"f1(65,3,5)"}},
        {"key up with modifiers", make_event(kEventKeyUp, key(27)), 12, window, true, {"f2(27,12,5)"}},
        {"left down", make_event(kEventLButtonDown, xy(10, 20)), 3, window, true, {"f3(10,20,5)"}},
        {"left up", make_event(kEventLButtonUp, xy(11, 21)), 3, window, true, {"f4(11,21,5)"}},
        {"right down", make_event(kEventRButtonDown, xy(12, 22)), 3, window, true, {"f5(12,22,5)"}},
        {"right up", make_event(kEventRButtonUp, xy(13, 23)), 3, window, true, {"f6(13,23,5)"}},
        {"middle down", make_event(kEventMButtonDown, xy(14, 24)), 3, window, true, {"f7(14,24,5)"}},
        {"middle up", make_event(kEventMButtonUp, xy(15, 25)), 3, window, true, {"f8(15,25,5)"}},
        {"move", make_event(kMouseMove, xy(-5, 7)), 3, window, true, {"f9(-5,7,5)"}},
        {"wheel: delta and id only", make_event(kMouseWheel, key(-120)), 3, window, true, {"w10(-120,5)"}},
        {"bus-only type", make_event(kEventUpdated, key(1)), 0, window, false, {}},
        {"unknown type", make_event(fnv1a_64("EventNothing"), key(1)), 0, window, false, {}},
        {"another window", make_event(kEventKeyDown, key(65)), 0, other, false, {}},
        {"no payload", make_event(kEventKeyDown, nullptr), 0, window, false, {}},
        {"no event", nullptr, 0, window, false, {}},
        {"no window", make_event(kEventKeyDown, key(65)), 0, nullptr, false, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dispatcher.DispatchToCallbacks(row.event, row.modifiers, row.target), row.result) << row.name;
        EXPECT_EQ(take(), row.calls) << row.name;
    }
}

// All ten add/remove pairs: bad arguments change nothing, and each pair
// reaches the event of its own kind.
TEST_F(EventCallbacks, EveryPairRejectsBadArgumentsAndRegistersItsOwnKind) {
    using Add = std::function<Results(std::shared_ptr<IWindow>, bool empty_fn, int id)>;
    using Remove = std::function<Results(std::shared_ptr<IWindow>)>;
    // Wraps a pair of member-function pointers into uniform Add/Remove callables. When empty_fn is
    // true, a null function is passed to test rejection. The wheel row is written by hand because
    // its callback has a different signature.
    auto input_pair = [&](auto add, auto remove) {
        return std::pair<Add, Remove>{
            [=, this](std::shared_ptr<IWindow> w, bool empty_fn, int id) {
                return (dispatcher.*add)(w, empty_fn ? nullptr : input_callback<1>, id);
            },
            [=, this](std::shared_ptr<IWindow> w) { return (dispatcher.*remove)(w, input_callback<1>); }};
    };
    struct Row {
        const char* name;
        std::pair<Add, Remove> pair;
        std::uint64_t type;
        std::shared_ptr<Variant> payload;
        const char* call;
    };
    const Row rows[] = {
        {"key down", input_pair(&EventDispatcher::AddKeyDownCallback, &EventDispatcher::RemoveKeyDownCallback),
         kEventKeyDown, key(1), "f1(1,0,3)"},
        {"key up", input_pair(&EventDispatcher::AddKeyUpCallback, &EventDispatcher::RemoveKeyUpCallback), kEventKeyUp,
         key(1), "f1(1,0,3)"},
        {"left down",
         input_pair(&EventDispatcher::AddLButtonDownCallback, &EventDispatcher::RemoveLButtonDownCallback),
         kEventLButtonDown, xy(1, 2), "f1(1,2,3)"},
        {"right down",
         input_pair(&EventDispatcher::AddRButtonDownCallback, &EventDispatcher::RemoveRButtonDownCallback),
         kEventRButtonDown, xy(1, 2), "f1(1,2,3)"},
        {"left up", input_pair(&EventDispatcher::AddLButtonUpCallback, &EventDispatcher::RemoveLButtonUpCallback),
         kEventLButtonUp, xy(1, 2), "f1(1,2,3)"},
        {"right up", input_pair(&EventDispatcher::AddRButtonUpCallback, &EventDispatcher::RemoveRButtonUpCallback),
         kEventRButtonUp, xy(1, 2), "f1(1,2,3)"},
        {"middle up", input_pair(&EventDispatcher::AddMButtonUpCallback, &EventDispatcher::RemoveMButtonUpCallback),
         kEventMButtonUp, xy(1, 2), "f1(1,2,3)"},
        {"middle down",
         input_pair(&EventDispatcher::AddMButtonDownCallback, &EventDispatcher::RemoveMButtonDownCallback),
         kEventMButtonDown, xy(1, 2), "f1(1,2,3)"},
        {"move", input_pair(&EventDispatcher::AddMouseMoveCallback, &EventDispatcher::RemoveMouseMoveCallback),
         kMouseMove, xy(1, 2), "f1(1,2,3)"},
        {"wheel",
         {[this](std::shared_ptr<IWindow> w, bool empty_fn, int id) {
              return dispatcher.AddMouseWheelCallback(w, empty_fn ? nullptr : wheel_callback<1>, id);
          },
          [this](std::shared_ptr<IWindow> w) { return dispatcher.RemoveMouseWheelCallback(w, wheel_callback<1>); }},
         kMouseWheel, key(1), "w1(1,3)"},
    };
    const std::uint64_t all_types[] = {kEventKeyDown,     kEventKeyUp,     kEventLButtonDown, kEventLButtonUp,
                                       kEventRButtonDown, kEventRButtonUp, kEventMButtonDown, kEventMButtonUp,
                                       kMouseMove,        kMouseWheel};
    // Sends one event of each of the ten kinds, with an int payload for keys and wheel and x,y
    // otherwise. A call from any kind other than row.type is tagged "(wrong kind)", so
    // cross-wiring shows in the failure message.
    auto reached = [&](const Row& row) {
        Calls seen;
        for (std::uint64_t type : all_types) {
            send(type, type == kMouseWheel || type == kEventKeyDown || type == kEventKeyUp ? key(1) : xy(1, 2));
            for (auto& call : take()) seen.push_back(call + (type == row.type ? "" : " (wrong kind)"));
        }
        return seen;
    };
    for (const Row& row : rows) {
        auto& [add, remove] = row.pair;
        // A null window, a null function, removing when nothing is registered and removing for a
        // null window all fail, and reached confirms nothing was registered by them.
        EXPECT_EQ(add(nullptr, false, 3), Results::Failure) << row.name;
        EXPECT_EQ(add(window, true, 3), Results::Failure) << row.name;
        EXPECT_EQ(remove(window), Results::Failure) << row.name << ": nothing registered";
        EXPECT_EQ(remove(nullptr), Results::Failure) << row.name;
        EXPECT_EQ(reached(row), Calls{}) << row.name;

        ASSERT_EQ(add(window, false, 3), Results::Completion) << row.name;
        EXPECT_EQ(reached(row), Calls{row.call}) << row.name;
        // Removal matches on both window and function, so the same function on a fresh window
        // fails.
        EXPECT_EQ(remove(new_window()), Results::Failure) << row.name << ": another window";
        EXPECT_EQ(remove(window), Results::Completion) << row.name;
        // Only one entry was added, so the second removal finds nothing.
        EXPECT_EQ(remove(window), Results::Failure) << row.name;
        EXPECT_EQ(reached(row), Calls{}) << row.name;
    }
}

TEST_F(EventCallbacks, SameFunctionTwiceRunsTwiceAndOneRemovalLeavesOne) {
    dispatcher.AddKeyDownCallback(window, input_callback<1>, 4);
    dispatcher.AddKeyDownCallback(window, input_callback<2>, 4);
    dispatcher.AddKeyDownCallback(window, input_callback<1>, 4);
    EXPECT_TRUE(send(kEventKeyDown, key(9)));
    // Equal registrations each run, in registration order, with id 4. Modifiers default to 0,
    // which gives b == 0.
    EXPECT_EQ(take(), (Calls{"f1(9,0,4)", "f2(9,0,4)", "f1(9,0,4)"}));

    // The first equal entry goes; the rest keep their order.
    EXPECT_EQ(dispatcher.RemoveKeyDownCallback(window, input_callback<1>), Results::Completion);
    EXPECT_TRUE(send(kEventKeyDown, key(9)));
    EXPECT_EQ(take(), (Calls{"f2(9,0,4)", "f1(9,0,4)"}));
}

TEST_F(EventCallbacks, TheLatestRegistrationOfAnyKindSetsTheWindowsId) {
    auto other = new_window();
    dispatcher.AddKeyDownCallback(window, input_callback<1>, 7);
    dispatcher.AddKeyDownCallback(other, input_callback<1>, 1);
    dispatcher.AddMouseMoveCallback(window, input_callback<2>, 9);
    send(kEventKeyDown, key(1));
    send(kMouseMove, xy(2, 3));
    send(kEventKeyDown, key(1), 0, other);
    // The id belongs to the window, not the callback. Adding the move callback with 9 also changes
    // the earlier key-down callback from 7 to 9, while the other window keeps 1.
    EXPECT_EQ(take(), (Calls{"f1(1,0,9)", "f2(2,3,9)", "f1(1,0,1)"}));

    // A removal keeps the id.
    dispatcher.RemoveMouseMoveCallback(window, input_callback<2>);
    send(kEventKeyDown, key(1));
    EXPECT_EQ(take(), Calls{"f1(1,0,9)"});
}

namespace {

// Globals, because the rearranging callback is a plain function and cannot capture the fixture.
EventDispatcher* g_dispatcher = nullptr;
std::shared_ptr<IWindow> g_window;
std::vector<Results> g_answers;

// Removes itself, adds another and takes back a third, all mid-dispatch.
void rearranging_callback(int a, int b, int id) {
    input_callback<1>(a, b, id);
    auto& d = *g_dispatcher;
    g_answers.push_back(d.RemoveKeyDownCallback(g_window, rearranging_callback));
    g_answers.push_back(d.RemoveKeyDownCallback(g_window, rearranging_callback));  // already on its way out
    g_answers.push_back(d.AddKeyDownCallback(g_window, input_callback<3>, 8));
    g_answers.push_back(d.AddMouseMoveCallback(g_window, input_callback<4>, 8));
    g_answers.push_back(d.RemoveMouseMoveCallback(g_window, input_callback<4>));  // added just above
    g_answers.push_back(d.RemoveKeyUpCallback(g_window, input_callback<4>));      // never there
}

}  // namespace

TEST_F(EventCallbacks, CallbacksThatRegisterFromInsideReturnAndTheirChangesHold) {
    g_dispatcher = &dispatcher;
    g_window = window;
    g_answers.clear();
    dispatcher.AddKeyDownCallback(window, rearranging_callback, 2);
    dispatcher.AddKeyDownCallback(window, input_callback<2>, 2);

    // The walk in progress runs what it started with, ids included.
    EXPECT_TRUE(send(kEventKeyDown, key(5)));
    EXPECT_EQ(take(), (Calls{"f1(5,0,2)", "f2(5,0,2)"}));
    // In order: the self-removal succeeds, and the repeated removal finds nothing. Adding f3 with
    // id 8 succeeds. Adding and then removing the move callback both succeed. Removing a key-up
    // callback that was never added fails.
    EXPECT_EQ(g_answers, (std::vector<Results>{Results::Completion, Results::Failure, Results::Completion,
                                               Results::Completion, Results::Completion, Results::Failure}));

    // The next walk sees the changes. rearranging_callback is gone, and f2 and f3 run with id 8
    // because the last add set the window's id. The move callback was removed, so that dispatch
    // returns false.
    EXPECT_TRUE(send(kEventKeyDown, key(6)));
    EXPECT_FALSE(send(kMouseMove, xy(1, 1)));
    EXPECT_EQ(take(), (Calls{"f2(6,0,8)", "f3(6,0,8)"}));
    // Drops the global's reference so the fixture's window is freed with the test.
    g_window.reset();
}

TEST_F(EventCallbacks, AClosedWindowIsFreedAndItsCallbacksReachNoLaterWindow) {
    bool destroyed = false;
    auto closing = new_window(&destroyed);
    dispatcher.AddKeyDownCallback(closing, input_callback<1>, 1);
    dispatcher.AddMouseWheelCallback(closing, wheel_callback<1>, 1);
    closing.reset();
    // The registrations hold no strong reference, since the window died when its last owner let
    // go.
    EXPECT_TRUE(destroyed);

    // New windows may land at the freed window's address; none is taken for it.
    for (int i = 0; i < 32; ++i) {
        // Each new window has nothing registered when the sends happen. A false result and an
        // empty g_calls mean no callback of the freed window was matched to an address reused by a
        // new one.
        auto next = new_window();
        EXPECT_FALSE(send(kEventKeyDown, key(1), 0, next));
        EXPECT_FALSE(send(kMouseWheel, key(1), 0, next));
        dispatcher.AddKeyUpCallback(next, input_callback<2>, 2);  // sweeps the closed ones
    }
    EXPECT_EQ(take(), Calls{});
}

TEST_F(EventCallbacks, RegistrationOnAnotherThreadDuringDispatchesIsSafe) {
    std::atomic<bool> stop{false};
    // Adds and removes a move callback 2000 times while the main thread dispatches. Calls made
    // during the race vary, so they are discarded. After the join nothing is registered, so
    // dispatch returns false.
    std::thread registrar([&] {
        for (int i = 0; i < 2000; ++i) {
            dispatcher.AddMouseMoveCallback(window, input_callback<1>, i);
            dispatcher.RemoveMouseMoveCallback(window, input_callback<1>);
        }
        stop = true;
    });
    while (!stop) send(kMouseMove, xy(1, 1));
    registrar.join();
    EXPECT_FALSE(send(kMouseMove, xy(1, 1)));
    g_calls.clear();
}

TEST(EventBus, DispatchCallsTheTypesListenersInOrderAndSaysWhetherAnyAreLeft) {
    EventDispatcher bus;
    std::vector<int> seen;
    // With no listeners, and for a null event, Dispatch returns false.
    EXPECT_FALSE(bus.Dispatch(make_event(kEventUpdated, nullptr)));
    EXPECT_FALSE(bus.Dispatch(nullptr));
    EXPECT_FALSE(bus.HasListener(kEventUpdated));

    auto first = bus.AppendListener([&](std::shared_ptr<Event> e) { seen.push_back(e->Payload()->GetInt()); },
                                    kEventUpdated);
    bus.AppendListener([&](std::shared_ptr<Event>) { seen.push_back(-1); }, kEventUpdated);
    bus.AppendListener([&](std::shared_ptr<Event>) { seen.push_back(-2); }, kEventClosed);
    EXPECT_TRUE(bus.HasListener(kEventUpdated));
    // Both kEventUpdated listeners run in append order with the event's payload, and the
    // kEventClosed listener does not run.
    EXPECT_TRUE(bus.Dispatch(make_event(kEventUpdated, make_variant_int(4))));
    EXPECT_EQ(seen, (std::vector<int>{4, -1}));

    // A handle is removed only under the type it was appended for. A default handle, or a second
    // removal, fails.
    EXPECT_FALSE(bus.RemoveListener(first, kEventClosed)) << "the handle belongs to another type";
    EXPECT_FALSE(bus.RemoveListener(ListenerHandle{}, kEventUpdated));
    EXPECT_TRUE(bus.RemoveListener(first, kEventUpdated));
    EXPECT_FALSE(bus.RemoveListener(first, kEventUpdated));
    seen.clear();
    EXPECT_TRUE(bus.Dispatch(make_event(kEventUpdated, make_variant_int(4))));
    EXPECT_EQ(seen, (std::vector<int>{-1}));

    // An empty listener is refused.
    bus.AppendListener(nullptr, kEventChanged);
    EXPECT_FALSE(bus.HasListener(kEventChanged));
}

TEST(EventBus, ListenersChangedDuringADispatchCountFromTheNext) {
    EventDispatcher bus;
    int self_removing = 0, appended = 0;
    ListenerHandle self;
    self = bus.AppendListener(
        [&](std::shared_ptr<Event>) {
            ++self_removing;
            EXPECT_TRUE(bus.RemoveListener(self, kEventKeyDown));
            bus.AppendListener([&](std::shared_ptr<Event>) { ++appended; }, kEventKeyDown);
        },
        kEventKeyDown);

    // The walk uses the list it started with. The self-removing listener runs once, and the
    // listener it appends waits for the next dispatch, which is why the second dispatch reaches
    // only the appended one.
    EXPECT_TRUE(bus.Dispatch(make_event(kEventKeyDown, make_variant_char(' '))));
    EXPECT_EQ(self_removing, 1);
    EXPECT_EQ(appended, 0);
    EXPECT_TRUE(bus.Dispatch(make_event(kEventKeyDown, make_variant_char(' '))));
    EXPECT_EQ(self_removing, 1);
    EXPECT_EQ(appended, 1);

    // The only listener leaving from inside: it ran, but none is left.
    EventDispatcher lone;
    ListenerHandle handle;
    handle = lone.AppendListener([&](std::shared_ptr<Event>) { lone.RemoveListener(handle, kEventClosed); },
                                 kEventClosed);
    // Dispatch reports whether listeners remain after the walk. The lone listener ran and removed
    // itself, so it returns false.
    EXPECT_FALSE(lone.Dispatch(make_event(kEventClosed, nullptr)));
}

// Once RemoveListener has returned on one thread, a dispatch on another
// never starts the listener again.
TEST(EventBus, ARemovedListenerIsNeverCalledFromAnotherThread) {
    EventDispatcher bus;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> removed{false}, stop{false};
        std::atomic<int> calls{0}, late_calls{0}, dispatches{0};
        auto handle = bus.AppendListener(
            [&](std::shared_ptr<Event>) {
                if (removed) ++late_calls;
                ++calls;
            },
            kEventKeyDown);
        std::thread dispatcher([&] {
            while (!stop) {
                bus.Dispatch(make_event(kEventKeyDown, nullptr));
                ++dispatches;
            }
        });
        while (calls == 0) std::this_thread::yield();
        ASSERT_TRUE(bus.RemoveListener(handle, kEventKeyDown));
        removed = true;
        // After the removal returns, waits for three more completed dispatches, long enough for
        // any late call to have happened. late_calls counts calls that find `removed` already set,
        // and each round requires zero.
        const int seen = dispatches;
        while (dispatches < seen + 3) std::this_thread::yield();
        stop = true;
        dispatcher.join();
        ASSERT_EQ(late_calls, 0) << "round " << round;
    }
    // Every round removed its listener, so none remain for the type.
    EXPECT_FALSE(bus.HasListener(kEventKeyDown));
}
