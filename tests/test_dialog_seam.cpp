// The message boxes the seam builds when no test answers for a person.
#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

TEST(DialogSeam, ABoxCarriesItsMainTextDetailsStyleAndButtonTexts)
{
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Critical;
    request.title = "Failed";
    request.text = "Failed to send order <b>now</b>";  // plain: shown as written
    request.informative_text = "<b>Error</b>: &lt;script&gt;";
    request.style_sheet = "QMessageBox { background-color: white; }";
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    request.button_texts = {{QMessageBox::Cancel, "Later"}};
    const auto box = dialog_seam::make_message_box(request);

    EXPECT_EQ(box->windowTitle(), "Failed");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "Failed to send order <b>now</b>");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), "<b>Error</b>: &lt;script&gt;");
    auto* details = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->textFormat(), Qt::RichText);
    EXPECT_EQ(box->styleSheet(), "QMessageBox { background-color: white; }");
    EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), "Later");

    // Without details the box keeps the toolkit's own reading of the text.
    dialog_seam::MessageRequest plain;
    plain.text = "Saved.";
    const auto simple = dialog_seam::make_message_box(plain);
    EXPECT_TRUE(simple->informativeText().isEmpty());
    EXPECT_EQ(simple->icon(), QMessageBox::Information);
}

TEST(DialogSeam, FileDialogsStartInTheHomeUnlessGivenAFolder)
{
    EXPECT_EQ(dialog_seam::start_directory(QString()), QDir::homePath());
    EXPECT_EQ(dialog_seam::start_directory("Cadrelle_Wang_20260301.pdf"),
              QDir::home().filePath("Cadrelle_Wang_20260301.pdf"));
    EXPECT_EQ(dialog_seam::start_directory("/data/exports"), "/data/exports");
}
