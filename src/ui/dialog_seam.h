#pragma once
// The one seam through which the program shows message boxes and file
// dialogs. Production code calls these functions; tests install a handler
// that answers instead of a person.

#include <QMap>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace dialog_seam {

enum class MessageKind { Information, Warning, Critical, Question };

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    // Own texts for some of the buttons (a box whose buttons are not the
    // standard words); the answer is still the standard button pressed.
    QMap<QMessageBox::StandardButton, QString> button_texts;
    // A second block under the main text, as rich text: whoever fills it
    // escapes every outside text it carries.
    QString informative_text;
    // The box's own style sheet.
    QString style_sheet;
};

// The box a request describes, ready to run (the real dialogs use it).
std::unique_ptr<QMessageBox> make_message_box(const MessageRequest& request);

using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

QMessageBox::StandardButton show_message(const MessageRequest& request);

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

enum class FileDialogKind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

// The chosen paths; empty when cancelled.
using FileDialogHandler = std::function<QStringList(const FileDialogRequest&)>;

// The chosen paths; the folder of the first one becomes where the next
// dialog without a folder of its own starts.
QStringList ask_files(const FileDialogRequest& request);
// Where a real file dialog starts. The working folder is the program's own
// hidden data folder, so no folder, or a bare file name, is taken in the
// folder the practitioner last picked a file in while it still exists, else
// in the user's home.
QString start_directory(const QString& directory);
// The real dialog a request describes, ready to run. It is no child of the
// asking window, whose style sheet would reach it, so it has the platform's
// own look; it stays modal, placed over that window.
std::unique_ptr<QFileDialog> make_file_dialog(const FileDialogRequest& request);
QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                           const QString& filter = QString());
QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir = QString(),
                                const QString& filter = QString());
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                           const QString& filter = QString());
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir = QString());

// Installs a handler (an empty one restores the real dialogs); returns the previous one.
MessageHandler set_message_handler(MessageHandler handler);
FileDialogHandler set_file_dialog_handler(FileDialogHandler handler);

}  // namespace dialog_seam
