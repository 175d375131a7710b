#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLabel>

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
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::RichText);
    }
    if (!r.style_sheet.isEmpty()) box->setStyleSheet(r.style_sheet);
    return box;
}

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

QStringList ask_files(const FileDialogRequest& r)
{
    if (file_handler()) return file_handler()(r);
    const QString dir = start_directory(r.directory);
    QStringList out;
    switch (r.kind) {
    case FileDialogKind::OpenFile: out << QFileDialog::getOpenFileName(r.parent, r.caption, dir, r.filter); break;
    case FileDialogKind::OpenFiles: out = QFileDialog::getOpenFileNames(r.parent, r.caption, dir, r.filter); break;
    case FileDialogKind::SaveFile: out << QFileDialog::getSaveFileName(r.parent, r.caption, dir, r.filter); break;
    case FileDialogKind::ExistingDirectory: out << QFileDialog::getExistingDirectory(r.parent, r.caption, dir); break;
    }
    out.removeAll(QString());
    return out;
}

QString start_directory(const QString& directory) { return QDir::home().filePath(directory); }

QString get_open_file_name(QWidget* p, const QString& c, const QString& d, const QString& f)
{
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
