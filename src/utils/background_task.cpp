#include "utils/background_task.h"

#include "utils/logger_config.h"

#include <QThread>

namespace background_task::detail {

void start(QObject* receiver, std::function<void()> work, std::function<void()> finish)
{
    QThread* thread = QThread::create(std::move(work));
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
