// The background step helper: work off the calling thread, its outcome back
// on the receiver's thread by a queued call, the caller's event loop alive
// meanwhile.
#include "utils/background_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

TEST(BackgroundTask, WorkRunsElsewhereAndItsResultComesBackOnTheReceiversThread)
{
    QObject receiver;
    QThread* work_thread = nullptr;
    QThread* done_thread = nullptr;
    int result = 0;
    bool handed_back_at_once = false;
    background_task::run<int>(
        &receiver,
        [&] {
            work_thread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            done_thread = QThread::currentThread();
            result = value;
        });
    // Never during the call itself: only from the event loop.
    handed_back_at_once = result != 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return result != 0; }, 5000));
    EXPECT_FALSE(handed_back_at_once);
    EXPECT_EQ(result, 42);
    EXPECT_NE(work_thread, QThread::currentThread());
    EXPECT_EQ(done_thread, QThread::currentThread());
}

TEST(BackgroundTask, ADestroyedReceiverGetsNothing)
{
    bool called = false;
    bool finished = false;
    {
        auto receiver = std::make_unique<QObject>();
        background_task::run<int>(
            receiver.get(),
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                finished = true;
                return 1;
            },
            [&](int) { called = true; });
    }
    QTest::qWait(400);
    EXPECT_TRUE(finished);  // the work still ran to its end
    EXPECT_FALSE(called);
}

TEST(BackgroundTask, WaitingKeepsTheCallersEventLoopTurning)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer clock;
    clock.start();
    const QString text = background_task::run_and_wait<QString>([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return QStringLiteral("answer");
    });
    EXPECT_EQ(text, "answer");
    EXPECT_GE(clock.elapsed(), 400);
    // A blocked thread would have seen at most one (coalesced) tick.
    EXPECT_GE(ticks, 10);
}

TEST(BackgroundTask, AFailureOfTheWorkIsThrownToTheWaitingCaller)
{
    EXPECT_THROW(background_task::run_and_wait<int>([]() -> int { throw std::runtime_error("disk gone"); }),
                 std::runtime_error);
    QObject receiver;
    QString reported;
    background_task::run<int>(
        &receiver, []() -> int { throw std::runtime_error("disk gone"); }, [](int) {},
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported = QString::fromUtf8(e.what());
            }
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 5000));
    EXPECT_EQ(reported, "disk gone");
}

// What the caller does meanwhile runs while the work does; an outcome
// handed back during it (its events let the answer in) is not lost.
TEST(BackgroundTask, TheCallerWorksMeanwhile)
{
    std::atomic<bool> started{false};
    bool overlapped = false;
    const int answer = background_task::run_and_wait<int>(
        [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 7;
        },
        [&] { overlapped = QTest::qWaitFor([&] { return started.load(); }, 5000); });
    EXPECT_EQ(answer, 7);
    EXPECT_TRUE(overlapped);

    const auto slow_caller = [] { QTest::qWait(200); };
    EXPECT_EQ(background_task::run_and_wait<int>([] { return 42; }, slow_caller), 42);
    EXPECT_THROW(background_task::run_and_wait<int>([]() -> int { throw std::runtime_error("disk gone"); }, slow_caller),
                 std::runtime_error);
}
