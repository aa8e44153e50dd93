#include "common/work_items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// Restores the thread count a test changes.
struct ThreadCountGuard {
    int saved = threadCount;
    ~ThreadCountGuard() { threadCount = saved; }
};

TEST(WorkItems, ProgressPrintsOnlyTheTenthsItemsFallInto) {
    struct Case {
        const char* name;
        int count;
        const char* expected;
    } cases[] = {
        {"no items", 0, " (0)\n"},
        {"five items", 5, "0...2...4...6...8... (0)\n"},
        {"ten items", 10, "0...1...2...3...4...5...6...7...8...9... (0)\n"},
        {"three items", 3, "0...3...6... (0)\n"},
    };
    ThreadCountGuard guard;
    threadCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageCapture capture;
        int calls = 0;
        RunWorkItems(c.count, true, [&](int) { ++calls; });
        EXPECT_EQ(calls, c.count);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(WorkItems, ProgressOnManyThreadsPrintsEachTenthOnceInOrder) {
    struct Case {
        int count;
        const char* expected;
    } cases[] = {
        {3, "0...3...6..."},
        {10, "0...1...2...3...4...5...6...7...8...9..."},
        {4000, "0...1...2...3...4...5...6...7...8...9..."},
    };
    ThreadCountGuard guard;
    threadCount = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        for (int round = 0; round < 20; ++round) {
            test::MessageCapture capture;
            std::atomic<int> calls{0};
            // uneven items, so that a worker holding an early tenth's first item is often
            // overtaken by one that claims a later tenth's
            RunWorkItems(c.count, true, [&](int item) {
                if (item % 7 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                calls.fetch_add(1);
            });
            ASSERT_EQ(calls.load(), c.count);
            // the tenths, then the whole seconds the run took (a run may cross a second)
            const std::string text = capture.text();
            ASSERT_EQ(text.substr(0, text.find(" (")), c.expected);
            ASSERT_EQ(text.back(), '\n');
        }
    }
}

TEST(WorkItems, OneThreadRunsItemsInOrderOnTheCaller) {
    ThreadCountGuard guard;
    threadCount = 1;
    std::vector<int> order;
    RunWorkItems(6, false, [&](int item) { order.push_back(item); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkItems, ManyThreadsRunEveryItemExactlyOnce) {
    ThreadCountGuard guard;
    threadCount = 8;
    std::vector<std::atomic<int>> hits(5000);
    int shared = 0;
    RunWorkItems(5000, false, [&](int item) {
        hits[static_cast<size_t>(item)].fetch_add(1);
        ThreadLock();
        ++shared;
        ThreadUnlock();
    });
    for (auto& h : hits) {
        ASSERT_EQ(h.load(), 1);
    }
    EXPECT_EQ(shared, 5000);
}

// The workers outlive a run: later runs with more or fewer of them must still call the entry once
// per thread number, on distinct threads, and return only when every worker has finished.
TEST(WorkItems, RunsAfterRunsUseEachThreadNumberOnce) {
    ThreadCountGuard guard;
    for (int count : {4, 2, 8, 3, 8}) {
        SCOPED_TRACE(count);
        threadCount = count;
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        std::vector<std::thread::id> ids(static_cast<size_t>(count));
        std::atomic<int> finished{0};
        RunWorkers(0, false, [&](int thread) {
            calls[static_cast<size_t>(thread)].fetch_add(1);
            ids[static_cast<size_t>(thread)] = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(thread == 0 ? 20 : 0));
            finished.fetch_add(1);
        });
        EXPECT_EQ(finished.load(), count);
        for (int t = 0; t < count; ++t) {
            EXPECT_EQ(calls[static_cast<size_t>(t)].load(), 1);
            for (int u = 0; u < t; ++u) {
                EXPECT_NE(ids[static_cast<size_t>(t)], ids[static_cast<size_t>(u)]);
            }
        }
    }
}

// A fatal error on a worker ends the whole program with status 1, as on the main thread, while
// the other workers are still busy and the kept workers wait for the next run.
TEST(WorkItemsDeathTest, AFatalErrorOnAWorkerEndsTheProgramWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            threadCount = 4;
            RunWorkItems(4, false, [](int) {});
            RunWorkItems(16, false, [](int item) {
                if (item == 5) {
                    FatalError("item %i went wrong", item);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        },
        ::testing::ExitedWithCode(1), "");  // the message goes to standard output
}

// What each worker counted comes back added up once the run is done, with one worker as with
// many and with more workers than items.
TEST(WorkItems, CountedRunsAddUpEveryWorkersCounts) {
    ThreadCountGuard guard;
    struct Case {
        const char* name;
        int threads;
        int items;
    };
    const Case cases[] = {
        {"one worker", 1, 100},
        {"no count set", -1, 100},
        {"many workers", 8, 5000},
        {"more workers than items", 8, 3},
        {"no items", 4, 0},
    };
    struct Tally {
        long items = 0;
        long sum = 0;
        Tally& operator+=(const Tally& o) {
            items += o.items;
            sum += o.sum;
            return *this;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        threadCount = c.threads;
        Tally total = RunWorkersCounted<Tally>(c.items, false, [](int) {
            Tally mine;
            for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
                ++mine.items;
                mine.sum += item;
            }
            return mine;
        });
        EXPECT_EQ(total.items, c.items);
        EXPECT_EQ(total.sum, static_cast<long>(c.items) * (c.items - 1) / 2);
    }
}

TEST(WorkItems, ABoundedClaimTakesOnlyItemsBelowItsLimit) {
    ThreadCountGuard guard;
    threadCount = 1;
    std::vector<int> claimed;
    RunWorkers(5, false, [&](int) {
        claimed.push_back(NextWorkItemBefore(2));
        claimed.push_back(NextWorkItemBefore(2));
        claimed.push_back(NextWorkItemBefore(2));  // item 2 is not below 2: nothing is claimed
        for (int item = NextWorkItem(); item != -1; item = NextWorkItem()) {
            claimed.push_back(item);
        }
        claimed.push_back(NextWorkItemBefore(9));
    });
    EXPECT_EQ(claimed, (std::vector<int>{0, 1, -1, 2, 3, 4, -1}));
}

TEST(WorkItems, LockMisuseIsFatal) {
    ThreadCountGuard guard;
    threadCount = 1;
    EXPECT_EQ(test::ExpectFatal([] {
                  RunWorkItems(1, false, [](int) {
                      ThreadLock();
                      ThreadLock();
                  });
              }),
              "Recursive ThreadLock\n");
    EXPECT_EQ(test::ExpectFatal([] { RunWorkItems(1, false, [](int) { ThreadUnlock(); }); }),
              "ThreadUnlock without lock\n");
    // Outside a run the lock is free to call.
    ThreadLock();
    ThreadLock();
    ThreadUnlock();
}

TEST(WorkItems, ANestedRunIsRefusedAndTheOuterRunGoesOn) {
    // a run started from a work item would restart the counter the outer run claims from; it is
    // refused before it touches anything, and so is every call that must come outside a run
    ThreadCountGuard guard;
    threadCount = 1;
    std::vector<int> outer;
    std::vector<std::string> refusals;
    int innerCalls = 0;
    RunWorkItems(6, false, [&](int item) {
        outer.push_back(item);
        if (item == 2) {
            refusals.push_back(test::ExpectFatal([&] { RunWorkItems(4, false, [&](int) { ++innerCalls; }); }));
            refusals.push_back(test::ExpectFatal([] { RunWorkers(4, true, [](int) {}); }));
            refusals.push_back(test::ExpectFatal([] { SetDefaultThreadCount(); }));
            refusals.push_back(test::ExpectFatal([] { SetThreadCountOption("4"); }));
            refusals.push_back(test::ExpectFatal([] { MakePagesPresent({}); }));
        }
    });
    EXPECT_EQ(outer, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(innerCalls, 0);
    EXPECT_EQ(threadCount, 1);
    EXPECT_EQ(refusals, (std::vector<std::string>{"RunWorkers: called inside a run of work items",
                                                  "RunWorkers: called inside a run of work items",
                                                  "SetDefaultThreadCount: called inside a run of work items",
                                                  "SetThreadCountOption: called inside a run of work items",
                                                  "MakePagesPresent: called inside a run of work items"}));
    // once the run is over a new one starts as usual
    int after = 0;
    RunWorkItems(3, false, [&](int) { ++after; });
    EXPECT_EQ(after, 3);
}

// A run started on a worker of a run with several workers ends the program with status 1 (it
// used to wait for itself to finish).
TEST(WorkItemsDeathTest, ANestedRunOnAWorkerEndsTheProgramWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            threadCount = 4;
            RunWorkItems(8, false, [](int item) {
                if (item == 3) {
                    RunWorkItems(2, false, [](int) {});
                }
            });
        },
        ::testing::ExitedWithCode(1), "");  // the message goes to standard output
}

TEST(WorkItems, ThreadsOptionAcceptsOneToSixtyFour) {
    ThreadCountGuard guard;
    SetThreadCountOption("8");
    EXPECT_EQ(threadCount, 8);
    SetThreadCountOption("64");
    EXPECT_EQ(threadCount, 64);
    for (const char* bad : {"0", "65", "-2", "", "4x", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        std::string message = test::ExpectFatal([&] { SetThreadCountOption(bad); });
        EXPECT_NE(message.find("-threads needs a whole number from 1 to 64"), std::string::npos);
    }
}

TEST(WorkItems, DefaultCountFollowsTheProcessorsUpToTheTable) {
    ThreadCountGuard guard;
    test::MessageCapture capture;
    SetDefaultThreadCount();
    EXPECT_GE(threadCount, 1);
    EXPECT_LE(threadCount, MAX_WORKER_THREADS);
    EXPECT_EQ(capture.text(), std::to_string(threadCount) + " threads\n");
}

TEST(WorkItems, DefaultCountFollowsTheProcessorsTheRunMayUse) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    ThreadCountGuard guard;
    test::MessageCapture capture;
    SetDefaultThreadCount();
    sched_setaffinity(0, sizeof(saved), &saved);
    EXPECT_EQ(threadCount, 1);
}

}  // namespace
}  // namespace korvex
