/*
 * Turns request structs into message boxes and file dialogs, or hands them to an installed handler
 * that answers in their place. The short helpers such as question() and get_open_file_name() fill
 * a request and go through show_message() or ask_files(), the two points where a handler is
 * consulted. Real file dialogs start from a remembered folder, which ask_files() updates after an
 * answer that contains a path, whoever gave it. Handlers and folder are function-local statics,
 * shared by the whole process and kept without locking.
 */
#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QWindow>

namespace dialog_seam {
namespace {
MessageHandler& message_handler()
{
    static MessageHandler h;
    return h;
}
FileDialogHandler& file_handler()
{
    static FileDialogHandler h;
    return h;
}

// The folder the practitioner last picked a file (or a folder) in.
QString& last_folder()
{
    static QString folder;
    return folder;
}

void remember_folder(FileDialogKind kind, const QStringList& chosen)
{
    if (chosen.isEmpty()) return;
    const QFileInfo first(chosen.first());
    // A picked directory is remembered itself, a file by its parent: choosing /a/b/x.png stores
    // /a/b, and so does choosing the directory /a/b.
    last_folder() = kind == FileDialogKind::ExistingDirectory ? first.absoluteFilePath() : first.absolutePath();
}

// A file dialog that places itself over the window it was asked from,
// as a child dialog would, without being that window's child.
class PlacedFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // Guarded pointer: it turns null if the asking window is destroyed before the dialog is shown,
    // and setVisible() then skips the placement.
    QPointer<QWidget> over;

    void setVisible(bool visible) override
    {
        // WA_Moved is set once a widget has been given a position, so a dialog already moved keeps
        // its place. adjustSize() goes first because adjustPosition() works from the dialog's
        // current size.
        if (visible && over && !testAttribute(Qt::WA_Moved)) {
            adjustSize();
            adjustPosition(over);
        }
        QFileDialog::setVisible(visible);
    }
};

QMessageBox::StandardButton ask(MessageKind kind, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton def = QMessageBox::NoButton)
{
    MessageRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.default_button = def;
    return show_message(r);
}

QStringList ask_one(FileDialogKind kind, QWidget* parent, const QString& caption, const QString& dir,
                    const QString& filter)
{
    FileDialogRequest r;
    r.kind = kind;
    r.parent = parent;
    r.caption = caption;
    r.directory = dir;
    r.filter = filter;
    return ask_files(r);
}
}  // namespace

std::unique_ptr<QMessageBox> make_message_box(const MessageRequest& r)
{
    // Indexed by the numeric value of MessageKind, so the order here must follow the enumerators:
    // Warning is 1 and picks QMessageBox::Warning.
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    auto box = std::make_unique<QMessageBox>(icons[static_cast<int>(r.kind)], r.title, r.text, r.buttons, r.parent);
    for (auto it = r.button_texts.constBegin(); it != r.button_texts.constEnd(); ++it)
        if (QAbstractButton* button = box->button(it.key())) button->setText(it.value());
    if (r.default_button != QMessageBox::NoButton) box->setDefaultButton(r.default_button);
    if (!r.informative_text.isEmpty()) {
        // The main text is plain; only the informative block is rich text.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(r.informative_text);
        // Qt creates this label inside setInformativeText(), so the search by object name has to
        // come after that call.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::RichText);
    }
    if (!r.style_sheet.isEmpty()) box->setStyleSheet(r.style_sheet);
    return box;
}

// Order of choice: an installed handler takes the request; otherwise one with its own button
// texts, informative text or style sheet needs a box from make_message_box(); the rest use the
// static QMessageBox functions, which have no parameters for those extras.
QMessageBox::StandardButton show_message(const MessageRequest& r)
{
    if (message_handler()) return message_handler()(r);
    if (!r.button_texts.isEmpty() || !r.informative_text.isEmpty() || !r.style_sheet.isEmpty())
        return static_cast<QMessageBox::StandardButton>(make_message_box(r)->exec());
    switch (r.kind) {
    case MessageKind::Information: return QMessageBox::information(r.parent, r.title, r.text, r.buttons, r.default_button);
    case MessageKind::Warning: return QMessageBox::warning(r.parent, r.title, r.text, r.buttons, r.default_button);
    case MessageKind::Critical: return QMessageBox::critical(r.parent, r.title, r.text, r.buttons, r.default_button);
    case MessageKind::Question: return QMessageBox::question(r.parent, r.title, r.text, r.buttons, r.default_button);
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton information(QWidget* p, const QString& t, const QString& x, QMessageBox::StandardButtons b)
{
    return ask(MessageKind::Information, p, t, x, b);
}
QMessageBox::StandardButton warning(QWidget* p, const QString& t, const QString& x, QMessageBox::StandardButtons b)
{
    return ask(MessageKind::Warning, p, t, x, b);
}
QMessageBox::StandardButton critical(QWidget* p, const QString& t, const QString& x, QMessageBox::StandardButtons b)
{
    return ask(MessageKind::Critical, p, t, x, b);
}
QMessageBox::StandardButton question(QWidget* p, const QString& t, const QString& x, QMessageBox::StandardButtons b,
                                     QMessageBox::StandardButton d)
{
    return ask(MessageKind::Question, p, t, x, b, d);
}

std::unique_ptr<QFileDialog> make_file_dialog(const FileDialogRequest& r)
{
    // start_directory() is applied here, so a handler sees the caller's directory unchanged.
    auto dialog = std::make_unique<PlacedFileDialog>(nullptr, r.caption, start_directory(r.directory), r.filter);
    switch (r.kind) {
    case FileDialogKind::OpenFile: dialog->setFileMode(QFileDialog::ExistingFile); break;
    case FileDialogKind::OpenFiles: dialog->setFileMode(QFileDialog::ExistingFiles); break;
    case FileDialogKind::SaveFile:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    case FileDialogKind::ExistingDirectory:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    if (r.parent) {
        QWidget* window = r.parent->window();
        dialog->over = window;
        // Kept above the asking window by the window manager (and by a native dialog).
        dialog->winId();
        // winId() has forced the native window into being, so windowHandle() can carry the
        // transient link that stands in for the missing parent.
        if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(window->windowHandle());
    }
    return dialog;
}

QStringList ask_files(const FileDialogRequest& r)
{
    QStringList out;
    if (file_handler()) {
        out = file_handler()(r);
    } else {
        const std::unique_ptr<QFileDialog> dialog = make_file_dialog(r);
        if (dialog->exec() == QDialog::Accepted) out = dialog->selectedFiles();
        // Single-choice kinds are cut to one path. A handler's answer is not cut, but the helpers
        // that return one path read element 0 anyway.
        if (r.kind != FileDialogKind::OpenFiles) out = out.mid(0, 1);
    }
    // Empty strings go before the folder is remembered, so a handler answering with one empty
    // string counts as cancelled.
    out.removeAll(QString());
    remember_folder(r.kind, out);
    return out;
}

QString start_directory(const QString& directory)
{
    const QString& last = last_folder();
    const QDir base = !last.isEmpty() && QFileInfo(last).isDir() ? QDir(last) : QDir::home();
    // QDir::filePath() returns an absolute path untouched and joins a relative one to the base:
    // with /home/u/docs remembered, "a.pdf" gives /home/u/docs/a.pdf.
    return base.filePath(directory);
}

QString get_open_file_name(QWidget* p, const QString& c, const QString& d, const QString& f)
{
    // value(0) on an empty list gives a null string, so a cancelled dialog needs no branch of its
    // own.
    return ask_one(FileDialogKind::OpenFile, p, c, d, f).value(0);
}
QStringList get_open_file_names(QWidget* p, const QString& c, const QString& d, const QString& f)
{
    return ask_one(FileDialogKind::OpenFiles, p, c, d, f);
}
QString get_save_file_name(QWidget* p, const QString& c, const QString& d, const QString& f)
{
    return ask_one(FileDialogKind::SaveFile, p, c, d, f).value(0);
}
QString get_existing_directory(QWidget* p, const QString& c, const QString& d)
{
    return ask_one(FileDialogKind::ExistingDirectory, p, c, d, QString()).value(0);
}

MessageHandler set_message_handler(MessageHandler h)
{
    // The old handler is moved out and returned, which lets a caller put it back afterwards and so
    // nest replacements.
    MessageHandler old = std::move(message_handler());
    message_handler() = std::move(h);
    return old;
}
FileDialogHandler set_file_dialog_handler(FileDialogHandler h)
{
    FileDialogHandler old = std::move(file_handler());
    file_handler() = std::move(h);
    return old;
}

}  // namespace dialog_seam
