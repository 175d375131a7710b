#include "test_support.h"

namespace test_support {

MessageRecorder::MessageRecorder()
{
    previous_ = dialog_seam::set_message_handler([this](const dialog_seam::MessageRequest& r) {
        messages_.push_back(r);
        if (!answers_.empty()) {
            const auto b = answers_.front();
            answers_.pop_front();
            return b;
        }
        if (r.default_button != QMessageBox::NoButton) return r.default_button;
        return (r.buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });
}

MessageRecorder::~MessageRecorder() { dialog_seam::set_message_handler(previous_); }

FileDialogAnswerer::FileDialogAnswerer()
{
    previous_ = dialog_seam::set_file_dialog_handler([this](const dialog_seam::FileDialogRequest& r) {
        requests_.push_back(r);
        if (answers_.empty()) return QStringList();
        const QStringList a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

FileDialogAnswerer::~FileDialogAnswerer() { dialog_seam::set_file_dialog_handler(previous_); }

}  // namespace test_support
