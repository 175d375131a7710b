#pragma once
// Runs one blocking step (a network request with its retry waits, a long
// read...) on a worker thread and hands its outcome back to the thread of a
// receiver object through a queued call, so that the GUI thread keeps
// painting and answering while the step runs.
//
// Threading rules:
// - `work` runs on a fresh QThread of its own. It must not touch widgets or
//   any object that lives on the GUI thread: give it copies of what it needs.
// - `done` (or `failed`, when `work` throws) runs once, on the receiver's
//   thread, from that thread's event loop.
// - When the receiver is destroyed before the step ends, nothing is handed
//   back; the thread still runs `work` to its end and then deletes itself,
//   so a running thread is never destroyed.

#include <QEventLoop>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace background_task {

namespace detail {

// Starts `work` on a new thread; `finish` is queued to the receiver's thread
// once `work` has returned.
void start(QObject* receiver, std::function<void()> work, std::function<void()> finish);
void log_failure(std::exception_ptr error);

template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr error;
};

}  // namespace detail

// Without `failed`, an exception of `work` is logged and nothing is handed back.
template <typename Result>
void run(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done,
         std::function<void(std::exception_ptr)> failed = {})
{
    auto outcome = std::make_shared<detail::Outcome<Result>>();
    detail::start(
        receiver,
        [outcome, work = std::move(work)] {
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        [outcome, done = std::move(done), failed = std::move(failed)] {
            if (outcome->value) {
                done(std::move(*outcome->value));
            } else if (failed) {
                failed(outcome->error);
            } else {
                detail::log_failure(outcome->error);
            }
        });
}

// Runs `work` on a worker thread and waits for its result in a local event
// loop: the calling thread keeps handling events (repaints, timers, a busy
// progress bar) until the result is back. An exception of `work` is thrown
// again here. Input to a window is not blocked by this; callers that must
// keep the user out meanwhile show a modal progress dialog first.
// `meanwhile`, when given, runs on the calling thread as soon as the work
// has started (it may let events run); the wait begins when it returns.
template <typename Result>
Result run_and_wait(std::function<Result()> work, const std::function<void()>& meanwhile = {})
{
    QEventLoop loop;
    std::optional<Result> result;
    std::exception_ptr error;
    bool finished = false;  // the outcome may arrive while `meanwhile` runs
    run<Result>(
        &loop, std::move(work),
        [&](Result value) {
            result.emplace(std::move(value));
            finished = true;
            loop.quit();
        },
        [&](std::exception_ptr e) {
            error = e;
            finished = true;
            loop.quit();
        });
    if (meanwhile) meanwhile();
    if (!finished) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace background_task
