#include "utils/background_task.h"

#include "utils/logger_config.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <mutex>
#include <set>
#include <utility>

namespace background_task::detail {

namespace {

std::mutex g_running_mutex;
std::set<QThread*> g_running;

// When the application ends no event loop delivers the threads' deleteLater
// any more: the threads whose step has ended (or ends within a short wait)
// are freed here. A step still running after that (a send in its retry
// waits) is left to end with the process rather than hold its exit.
constexpr int kExitWaitMs = 3000;

void finish_running()
{
    std::set<QThread*> left;
    {
        const std::lock_guard<std::mutex> lock(g_running_mutex);
        left.swap(g_running);
    }
    const QDeadlineTimer deadline(kExitWaitMs);
    for (QThread* thread : left)
        if (thread->wait(deadline)) delete thread;
}

}  // namespace

void start(QObject* receiver, std::function<void()> work, std::function<void()> finish)
{
    static const bool hooked = (qAddPostRoutine(finish_running), true);
    (void)hooked;
    QThread* thread = QThread::create(std::move(work));
    {
        const std::lock_guard<std::mutex> lock(g_running_mutex);
        g_running.insert(thread);
    }
    QObject::connect(thread, &QObject::destroyed, [thread] {
        const std::lock_guard<std::mutex> lock(g_running_mutex);
        g_running.erase(thread);
    });
    // The thread object lives on the caller's thread while finished is
    // emitted from the worker: both connections are queued, and the one to
    // the receiver is dropped with the receiver.
    QObject::connect(thread, &QThread::finished, receiver, std::move(finish));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void log_failure(std::exception_ptr error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logger_config::get_logger("utils.background_task")->error(std::string("Tâche de fond en échec: ") + e.what());
    } catch (...) {
        logger_config::get_logger("utils.background_task")->error("Tâche de fond en échec");
    }
}

}  // namespace background_task::detail
