// The message boxes and file dialogs the seam builds when no test answers
// for a person, and where its file dialogs start.
#include "test_support.h"
#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

// The main text and the details follow different rules: the first is shown literally, tags
// included, while the second is rendered as rich text, so its callers must escape what they
// insert, as the &lt; here does.
TEST(DialogSeam, ABoxCarriesItsMainTextDetailsStyleAndButtonTexts)
{
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Critical;
    request.title = "Failed";
    request.text = "Failed to send order <b>now</b>";  // plain: shown as written
    request.informative_text = "<b>Error</b>: &lt;script&gt;";
    request.style_sheet = "QMessageBox { background-color: white; }";
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // Overrides are keyed by standard button, so the caption changes while lookups by
    // QMessageBox::Cancel keep working.
    request.button_texts = {{QMessageBox::Cancel, "Later"}};
    const auto box = dialog_seam::make_message_box(request);

    EXPECT_EQ(box->windowTitle(), "Failed");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "Failed to send order <b>now</b>");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), "<b>Error</b>: &lt;script&gt;");
    // QMessageBox offers no getter for the format of its informative text, so the label is found
    // by Qt's internal object name. The null check must come first because that name is not public
    // API.
    auto* details = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->textFormat(), Qt::RichText);
    EXPECT_EQ(box->styleSheet(), "QMessageBox { background-color: white; }");
    EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), "Later");

    // Without details the box keeps the toolkit's own reading of the text.
    dialog_seam::MessageRequest plain;
    // No kind is set here, so the icon check below also pins Information as the default.
    plain.text = "Saved.";
    const auto simple = dialog_seam::make_message_box(plain);
    EXPECT_TRUE(simple->informativeText().isEmpty());
    EXPECT_EQ(simple->icon(), QMessageBox::Information);
}

TEST(DialogSeam, FileDialogsStartInTheHomeUnlessGivenAFolder)
{
    // Three inputs, three rules: an empty string gives the home, a bare file name is placed inside
    // it, and an absolute path is kept. The first two hold only while no picked folder is
    // remembered, as that memory outlasts a single call.
    EXPECT_EQ(dialog_seam::start_directory(QString()), QDir::homePath());
    EXPECT_EQ(dialog_seam::start_directory("Cadrelle_Wang_20260301.pdf"),
              QDir::home().filePath("Cadrelle_Wang_20260301.pdf"));
    EXPECT_EQ(dialog_seam::start_directory("/data/exports"), "/data/exports");
}

TEST(DialogSeam, FileDialogsWithoutAFolderStartWhereTheLastOneWasPicked)
{
    // The working folder is the program's hidden data folder: never a start.
    const QString exam = QDir(test_support::test_home()).filePath("exports/exam 7");
    ASSERT_TRUE(QDir().mkpath(exam));
    const auto answer = [](const QStringList& paths) {
        // The list is captured by value because the handler outlives this call. Installing a
        // handler returns the one it replaces.
        return dialog_seam::set_file_dialog_handler([paths](const dialog_seam::FileDialogRequest&) { return paths; });
    };

    // Only this first call's result is kept: it is the handler from before the test, whereas later
    // calls return the test's own.
    auto previous = answer({exam + "/XREF.dat"});
    // Only the folder exists; the .dat file is never created, because the remembered start is the
    // parent of the picked path.
    EXPECT_EQ(dialog_seam::get_open_file_name(nullptr, "Import", QString(), "*.dat"), exam + "/XREF.dat");
    EXPECT_EQ(dialog_seam::start_directory(QString()), exam);
    EXPECT_EQ(dialog_seam::start_directory("Cadrelle_Wang_20260301.pdf"), exam + "/Cadrelle_Wang_20260301.pdf");
    EXPECT_EQ(dialog_seam::start_directory("/data/exports"), "/data/exports");

    // A cancelled dialog changes nothing; a chosen folder is itself the start.
    answer({});
    EXPECT_EQ(dialog_seam::get_open_file_name(nullptr, "Import"), QString());
    EXPECT_EQ(dialog_seam::start_directory(QString()), exam);
    // The path names a folder, but QFileInfo treats its last part as a file name, so
    // absolutePath() gives the parent, "exports".
    const QString exports = QFileInfo(exam).absolutePath();
    answer({exports});
    EXPECT_EQ(dialog_seam::get_existing_directory(nullptr, "Folder"), exports);
    EXPECT_EQ(dialog_seam::start_directory(QString()), exports);
    dialog_seam::set_file_dialog_handler(previous);

    // Once that folder is gone, the home again.
    ASSERT_TRUE(QDir(exports).removeRecursively());
    // Removing "exports" takes "exam 7" with it, so neither earlier choice can serve. It also
    // leaves the remembered folder unusable for tests that expect the home.
    EXPECT_EQ(dialog_seam::start_directory(QString()), QDir::homePath());
}

TEST(DialogSeam, ARealFileDialogKeepsThePlatformLookOverAStyledWindow)
{
    // The main window's own look: tall padded boxes and large buttons.
    QWidget window;
    window.setStyleSheet("QWidget { background-color: white; font-size: 22px; }"
                         " QComboBox { height: 42px; border: 2px solid #d0d7de; border-radius: 8px; padding: 8px 12px; }"
                         " QPushButton { padding: 14px 40px; }");
    // The 20 pixel margin on each side keeps the window within the usable screen area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window.setGeometry(screen.adjusted(20, 20, -20, -20));
    window.show();

    dialog_seam::FileDialogRequest request;
    request.kind = dialog_seam::FileDialogKind::OpenFile;
    request.parent = &window;
    request.caption = "Import Medmont - OD";
    request.directory = QDir::tempPath();
    request.filter = "Medmont Files (*.dst *.hgt);;All Files (*.*)";
    const auto over_window = dialog_seam::make_file_dialog(request);
    // The same request without a parent gives a control dialog, so sizes and fonts are compared
    // with the current platform's look instead of fixed numbers.
    request.parent = nullptr;
    const auto alone = dialog_seam::make_file_dialog(request);

    EXPECT_EQ(over_window->windowTitle(), "Import Medmont - OD");
    EXPECT_EQ(over_window->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(over_window->nameFilters(), (QStringList{"Medmont Files (*.dst *.hgt)", "All Files (*.*)"}));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(over_window->directory()).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    // Nothing of the window's style sheet: its parts measure as in a dialog of no window.
    for (const char* part : {"lookInCombo", "fileNameEdit", "fileTypeCombo"}) {
        // These are the object names of the parts in Qt's own widget-based file dialog.
        auto* styled = over_window->findChild<QWidget*>(part);
        auto* plain = alone->findChild<QWidget*>(part);
        ASSERT_NE(styled, nullptr) << part;
        ASSERT_NE(plain, nullptr) << part;
        EXPECT_EQ(styled->sizeHint(), plain->sizeHint()) << part;
        EXPECT_EQ(styled->font(), plain->font()) << part;
    }
    const auto buttons = over_window->findChildren<QPushButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    // With the window's style a button would need 14 + 14 pixels of padding plus a line of 22
    // pixel text, about 50 in all, so a limit of 40 tells the two looks apart.
    for (QPushButton* button : buttons) EXPECT_LT(button->sizeHint().height(), 40) << button->text().toStdString();

    // Still modal, and placed over the window that asked.
    EXPECT_EQ(over_window->windowModality(), Qt::ApplicationModal);
    // A window handle exists only once the native window has been created, so the dialog is shown
    // and events are processed before its handle and position are read.
    over_window->show();
    QApplication::processEvents();
    ASSERT_NE(over_window->windowHandle(), nullptr);
    EXPECT_EQ(over_window->windowHandle()->transientParent(), window.windowHandle());
    const QPoint offset = over_window->frameGeometry().center() - window.frameGeometry().center();
    // The horizontal and vertical offsets are added together; up to 4 pixels leaves room for
    // rounding when sizes are odd.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    over_window->hide();
}
