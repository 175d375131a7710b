// The one temporary-file helper: new names only, whole files only, and a
// shown picture's file removed with whatever shows it.
#include "reader_fixtures_myah.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so a comparison
// with non-empty text also shows that the file exists.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(TemporaryFiles, EveryFileIsNewWholeAndInTheTemporaryFolder)
{
    const reader_fixtures_myah::PrivateTempFolder tmp;
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        // Prefix and suffix are the same on each pass, so only the part between them can keep the
        // three paths apart; made collects the earlier ones for that check.
        const auto path = temporary_files::write_new("bytes " + QByteArray::number(i), "topo_", ".png");
        ASSERT_TRUE(path);
        EXPECT_EQ(QFileInfo(*path).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(*path).fileName().startsWith("topo_"));
        EXPECT_TRUE(path->endsWith(".png"));
        EXPECT_EQ(read_all(*path), "bytes " + QByteArray::number(i));
        EXPECT_TRUE(temporary_files::is_temporary(*path));
        EXPECT_FALSE(made.contains(*path));
        made << *path;
    }
    // An empty file reserves a name for a writer that opens it itself.
    const auto reserved = temporary_files::write_new({}, QString(), "_fluo_pivot_OD.png");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(QFileInfo(*reserved).size(), 0);

    const auto png = temporary_files::save_png(QImage(4, 3, QImage::Format_RGB32));
    ASSERT_TRUE(png);
    EXPECT_EQ(QImage(*png).size(), QSize(4, 3));
}

TEST(TemporaryFiles, RefusesNamesThatLeaveTheFolderAndEmptyPictures)
{
    const reader_fixtures_myah::PrivateTempFolder tmp;
    // Each pair puts one separator into the prefix or the suffix, forward or backward, since
    // either could move the file out of the folder.
    for (const auto& [prefix, suffix] : {std::pair{"../x_", ".png"}, std::pair{"a/", ".png"}, std::pair{"x_", "/.png"},
                                         std::pair{"x\\", ".png"}}) {
        QString error;
        EXPECT_FALSE(temporary_files::write_new("x", prefix, suffix, &error)) << prefix << suffix;
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(temporary_files::save_png(QImage(), "topo_", ".png", &error));
    EXPECT_FALSE(error.isEmpty());
    // Hidden files are listed too, so a refused call may not even leave a dot file behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(TemporaryFiles, APictureGoesWithItsLabelOrTheNextPictureShownThere)
{
    const reader_fixtures_myah::PrivateTempFolder tmp;
    const QString first = *temporary_files::write_new("1", "topo_", ".png");
    const QString second = *temporary_files::write_new("2", "topo_", ".png");
    const QString kept = *temporary_files::write_new("3", "topo_", ".png");
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("topo_user.png");
    // Opening for writing creates the empty file. Its name has the prefix and suffix of the other
    // pictures, so those alone cannot mark it as the helper's.
    QFile(outside).open(QIODevice::WriteOnly);

    auto* label = new QLabel;
    temporary_files::remove_with(label, first, "picture");
    temporary_files::remove_with(label, first, "picture");  // shown again: still there
    EXPECT_TRUE(QFileInfo::exists(first));
    temporary_files::remove_with(label, second, "picture");  // replaces it
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
    temporary_files::remove_with(label, kept);  // no role: lives beside the picture
    // A refused path must not take over the role either: second stays the label's picture and is
    // still there on the next line.
    temporary_files::remove_with(label, outside, "picture");  // not ours: left alone
    EXPECT_TRUE(QFileInfo::exists(second));
    // A direct delete destroys the label at once, without an event loop, so the removals can be
    // checked right after it.
    delete label;
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(outside));
}
