#pragma once
// Shared test fixtures: answered message boxes and file dialogs.

#include "ui/dialog_seam.h"

#include <QByteArray>
#include <QStringList>
#include <deque>
#include <sys/stat.h>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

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

// What random padding is made of, besides digits, line ends and raw bytes.
struct Padding {
    char blank = ' ';
    std::optional<char> markup;  // e.g. '<' so XML parsers get further
};

// Deterministic damaged copies of a file: cuts at evenly spread lengths,
// a few flipped bits, and random cuts followed by mostly text-like bytes.
std::vector<QByteArray> damaged_variants(const QByteArray& original, unsigned seed, int per_kind = 100,
                                         const Padding& padding = {});

// Text that a reader must survive beyond random damage, each with its name:
// numbers turned into NaN, infinity and out-of-range texts, the file in
// UTF-16 (with and without a byte-order mark), mixed and CR-only line ends,
// every line joined into one, and the longest line grown past 1 MB.
std::vector<std::pair<QString, QByteArray>> hostile_text_variants(const QByteArray& original, unsigned seed);

// The home and working folders every test process runs in (fresh, private).
// The working folder's language file holding exactly `code`.
void write_language(const char* code);

// An empty folder of that name under the test's working folder.
QString fresh_dir(const QString& name);

// The shared log file's text as it stands (loggers flushed first).
QString log_text();

QString test_home();
QString test_workdir();

// Sets the process's umask while alive, then puts the earlier one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : earlier_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(earlier_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t earlier_;
};

// A file's or folder's permission bits, -1 when it cannot be read.
int mode_of(const QString& path);

// The stylesheets under `root` (itself included) that still hold a colour
// name ("@name") the theme did not resolve, each after its widget's name.
QStringList unresolved_colour_names(QWidget* root);

// With VYRN_GRAB_DIR naming a folder, saves the window there as
// "<name>.png" beside "<name>.css", the style sheet of every widget under it
// (a name used twice gets a number); does nothing otherwise. Two such folders,
// made before and after a change, compare with bench/grab_screens.sh.
void grab_screen(QWidget* window, const QString& name);

}  // namespace test_support
