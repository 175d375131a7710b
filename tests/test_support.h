#pragma once
// Shared test fixtures: answered message boxes and file dialogs.

#include "ui/dialog_seam.h"

#include <QStringList>
#include <deque>
#include <vector>

namespace test_support {

// Records every message box shown while alive and answers each with the next
// queued button (Ok / the default when the queue is empty).
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void answer_next(QMessageBox::StandardButton button) { answers_.push_back(button); }
    const std::vector<dialog_seam::MessageRequest>& messages() const { return messages_; }
    bool empty() const { return messages_.empty(); }
    const dialog_seam::MessageRequest& last() const { return messages_.back(); }

private:
    std::deque<QMessageBox::StandardButton> answers_;
    std::vector<dialog_seam::MessageRequest> messages_;
    dialog_seam::MessageHandler previous_;
};

// Answers file dialogs with queued paths (empty = cancelled).
class FileDialogAnswerer {
public:
    FileDialogAnswerer();
    ~FileDialogAnswerer();
    void answer_next(const QStringList& paths) { answers_.push_back(paths); }
    const std::vector<dialog_seam::FileDialogRequest>& requests() const { return requests_; }

private:
    std::deque<QStringList> answers_;
    std::vector<dialog_seam::FileDialogRequest> requests_;
    dialog_seam::FileDialogHandler previous_;
};

// The home and working folders every test process runs in (fresh, private).
QString test_home();
QString test_workdir();

}  // namespace test_support
