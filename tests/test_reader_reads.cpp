// Every topographer reader's read step on a sound examination: it returns
// the eye with its points, keratometry and pivot, and writes, draws and
// prints nothing, with no temporary folder to write into.

#include "reader_fixtures_mk.h"
#include "reader_fixtures_myah.h"
#include "reader_fixtures_pp.h"
#include "test_support.h"
#include "topographes/keratron_pivot.h"
#include "topographes/medmont_pivot.h"
#include "topographes/myah_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <functional>

namespace {

// Every file under the working folder, so that one written anywhere shows.
QStringList files_under(const QString& root)
{
    QStringList out;
    // Hidden and system files are listed too, because a temporary or lock file often starts with a
    // dot and would otherwise go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    // QDirIterator promises no order, so the list is sorted; without this, two listings of an
    // unchanged folder could compare unequal.
    out.sort();
    return out;
}

// One row of the table for each device. Writing and reading are separate callables so that the
// test can list the folder between them and charge any new file to the read alone.
struct Reader {
    const char* name;
    // Writes a sound examination into the folder; returns the path to read.
    std::function<QString(const QString& dir)> write;
    std::function<reader_publish::Reading(const QString& path)> read;
    // The eye the read must report. The Medmont and Phoenix rows give the reader no eye argument,
    // and the value here matches the suffix of their file names; the MYAH row passes its eye in.
    const char* eye;
    bool standard_pivot;  // false: the device's own pivot layout
};

}  // namespace

TEST(ReaderReads, ReadWithoutWritingDrawingOrPrinting)
{
    const Reader readers[] = {
        {"Medmont",
         [](const QString& dir) { return fixtures_mk::write_medmont(dir, "exam_P1234_OS", fixtures_mk::MedmontExam{}); },
         [](const QString& path) { return medmont_pivot::read_medmont(path); }, "OS", true},
        {"Keratron",
         [](const QString& dir) {
             // The Keratron reader is given the folder and not a file, so this row returns the
             // folder it wrote into.
             fixtures_mk::write_keratron(dir, "K", fixtures_mk::KeratronExam{});
             return dir;
         },
         [](const QString& path) { return keratron_pivot::read_keratron(path, "P"); }, "OD", true},
        {"Pentacam",
         [](const QString& dir) { return pp_fixtures::write_pentacam_exam(dir, pp_fixtures::PentacamExam{}); },
         [](const QString& path) { return pentacam_pivot::read_pentacam(path); }, "OD", true},
        {"Phoenix",
         [](const QString& dir) {
             const QString path = QDir(dir).filePath("exam_OS.csv");
             pp_fixtures::write_file(path, pp_fixtures::phoenix_csv(pp_fixtures::PhoenixExam{}));
             return path;
         },
         [](const QString& path) { return phoenix_pivot::read_phoenix(path, "P"); }, "OS", true},
        {"MYAH",
         [](const QString& dir) {
             const QString path = QDir(dir).filePath("exam.xml");
             reader_fixtures_myah::write_file(path, reader_fixtures_myah::myah_xml(reader_fixtures_myah::MyahFileSpec{}));
             return path;
         },
         [](const QString& path) { return myah_pivot::read_myah(path, "P", "OD"); }, "OD", false},
    };
    // The listings cover the whole working folder, not just this reader's own subfolder, so a file
    // dropped beside it also makes them differ.
    const QString root = test_support::test_workdir();
    // The variable belongs to the whole process, so its value is kept here and put back after each
    // read.
    const QByteArray tmpdir = qgetenv("TMPDIR");
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        const QString dir = fixtures_mk::make_dir(QStringLiteral("read_%1").arg(r.name));
        const QString path = r.write(dir);
        // Taken after the fixture is written: its own files then stand in both listings and cancel
        // out.
        const QStringList before = files_under(root);
        // A temporary folder that does not exist: a read needs none.
        qputenv("TMPDIR", QFile::encodeName(dir + "/no_such_folder"));
        // The capture starts after the fixture is written and its text is taken right after the
        // read, so it holds what the reader printed.
        fixtures_mk::StdoutCapture out;
        const reader_publish::Reading reading = r.read(path);
        const std::string printed = out.text();
        // Put back before the checks, because an ASSERT below leaves the test at once and would
        // leave later tests with a temporary folder that does not exist.
        qputenv("TMPDIR", tmpdir);

        EXPECT_EQ(printed, "");
        EXPECT_EQ(files_under(root), before);
        EXPECT_FALSE(reading.refusal);
        for (const QString& line : reading.diagnostics.lines)
            EXPECT_FALSE(line.startsWith(QString::fromUtf8("❌")) || line.startsWith(QString::fromUtf8("⚠️")))
                << line.toStdString();
        // Fatal, since front() on an empty list is undefined; the checks after it all rely on this
        // one eye.
        ASSERT_EQ(reading.eyes.size(), 1u);
        const auto& eye = reading.eyes.front();
        EXPECT_EQ(eye.eye, r.eye);
        // An empty path shows that the read step made no picture; the points are checked from
        // memory instead.
        EXPECT_TRUE(eye.entry.image_path.isEmpty());
        EXPECT_GE(eye.entry.data[2].size(), 10u);
        // data[0] and data[2] run in parallel, so an equal count shows that no point lost one of
        // its values.
        EXPECT_EQ(eye.entry.data[0].size(), eye.entry.data[2].size());
        EXPECT_FALSE(eye.entry.infos.empty());
        // With the next line this demands exactly one of the two pivots: the MYAH row must fill
        // device_pivot and leave pivot empty, and the other four rows the reverse.
        EXPECT_EQ(eye.pivot.has_value(), r.standard_pivot);
        EXPECT_EQ(eye.device_pivot.has_value(), !r.standard_pivot);
        if (eye.pivot) {
            EXPECT_FALSE(eye.pivot->points.empty());
        }
    }
}

// The differential analysis' reads: the pivot of the given eye and name,
// nothing written or printed; a missing examination carries its reason.
TEST(ReaderReads, PivotReadsForTheDifferentialAnalysis)
{
    // Like the table above, but these reads are told the eye and the patient's name, and each row
    // also holds the words expected once the examination is gone.
    struct PivotReader {
        const char* name;
        std::function<QString(const QString& dir)> write;
        std::function<reader_publish::Reading(const QString& path)> read;  // eye "OS", patient "Jane Doe"
        const char* reason;  // said when the examination is missing
    };
    // The fixtures do not match the requested eye on purpose: the Medmont and Phoenix files end in
    // OD, and the same default Pentacam exam reads as OD in the test above. Getting OS back
    // therefore proves that the caller's eye is used and not the file's.
    const PivotReader readers[] = {
        {"Medmont",
         [](const QString& dir) { return fixtures_mk::write_medmont(dir, "exam_P1234_OD", fixtures_mk::MedmontExam{}); },
         [](const QString& path) { return medmont_pivot::read_medmont_pair(path, "Jane Doe", "OS"); },
         "❌ Fichiers DST/HGT manquants pour "},
        {"Pentacam",
         [](const QString& dir) { return pp_fixtures::write_pentacam_exam(dir, pp_fixtures::PentacamExam{}); },
         [](const QString& path) { return pentacam_pivot::read_pentacam_pivot(path, "Jane Doe", "OS"); },
         "Dossier introuvable : "},
        {"Phoenix",
         [](const QString& dir) {
             const QString path = QDir(dir).filePath("exam_OD.csv");
             pp_fixtures::write_file(path, pp_fixtures::phoenix_csv(pp_fixtures::PhoenixExam{}));
             return path;
         },
         [](const QString& path) { return phoenix_pivot::read_phoenix_pivot(path, "Jane Doe", "OS"); },
         "Fichier non trouvé : "},
    };
    const QString root = test_support::test_workdir();
    for (const PivotReader& r : readers) {
        SCOPED_TRACE(r.name);
        const QString dir = fixtures_mk::make_dir(QStringLiteral("pivot_read_%1").arg(r.name));
        const QString path = r.write(dir);
        const QStringList before = files_under(root);
        {
            // The inner block ends this capture before the second one starts, and keeps the first
            // reading apart from the one made after the files are removed.
            fixtures_mk::StdoutCapture out;
            const reader_publish::Reading reading = r.read(path);
            EXPECT_EQ(out.text(), "");
            EXPECT_EQ(files_under(root), before);
            ASSERT_EQ(reading.eyes.size(), 1u);
            const auto& eye = reading.eyes.front();
            EXPECT_EQ(eye.eye, "OS");
            // Fatal because the next two lines look inside the optional.
            ASSERT_TRUE(eye.pivot.has_value());
            EXPECT_EQ(eye.pivot->eye, "OS");
            EXPECT_FALSE(eye.pivot->points.empty());
        }
        // The path stays the same but now leads nowhere, so the same call goes from a reading to a
        // refusal. The missing case thus differs from the sound one by the absent files alone.
        QDir(dir).removeRecursively();
        fixtures_mk::StdoutCapture out;
        const reader_publish::Reading missing = r.read(path);
        EXPECT_EQ(out.text(), "");
        EXPECT_FALSE(missing.ok());
        // The lines are joined so that the reason is found whichever line of the diagnostics
        // carries it.
        const QString said = missing.diagnostics.lines.join('\n');
        EXPECT_TRUE(said.contains(QString::fromUtf8(r.reason))) << said.toStdString();
        // The refusal is read on the next line, so an absent one must stop the test here.
        ASSERT_TRUE(missing.refusal);
        // The structured refusal and the diagnostics must tell the same story: the text made from
        // the reason has to appear among the lines as well.
        EXPECT_TRUE(said.contains(missing.refusal->text())) << missing.refusal->text().toStdString();
    }
}
