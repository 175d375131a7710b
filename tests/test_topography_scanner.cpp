/*
 * Writes small export trees into temporary folders, scans them and compares the resulting groups
 * of files by type, patient, eye and file count. Most cases call the static scan directly with a
 * progress callback; one runs the real thread and listens to its signals. The file name helpers
 * are also tested alone, since they supply patient and eye where the content does not.
 */
#include "reader_fixtures.h"
#include "services/topography/topography_scanner.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, because the paths in the table contain subfolders that do not
// exist yet.
void put(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    reader_fixtures::write_bytes(path, bytes);
}

// A zero-filled record whose eye letter sits at offset 1048, where the scanner looks for it: 'L'
// leads to OS.
QByteArray pup_with_eye(char eye)
{
    QByteArray b(1077, '\0');
    b[1048] = eye;
    return b;
}

const QByteArray kXrefHeader = "Id,LastName,FirstName,Birth,File,Date,Eye,Es,Em\n";

struct Group {
    QString type, patient, eye;
    int files;
};

// Keeps the order of the scan, so comparing with an expected list also checks the order of the
// groups.
QList<Group> summary(const QList<ScannedTopography>& groups)
{
    QList<Group> out;
    for (const auto& g : groups) out.append({g.type, g.patient, g.eye, int(g.files.size())});
    return out;
}

bool operator==(const Group& a, const Group& b)
{
    return a.type == b.type && a.patient == b.patient && a.eye == b.eye && a.files == b.files;
}

// GoogleTest finds this by argument-dependent lookup and prints a failing group as
// type/patient/eye/count instead of raw bytes.
void PrintTo(const Group& g, std::ostream* os)
{
    *os << g.type.toStdString() << "/" << g.patient.toStdString() << "/" << g.eye.toStdString() << "/" << g.files;
}

struct ScanCase {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> files;
    QList<Group> expected;
};

}  // namespace

TEST(ScannerGrouping, TableOverFixtureTree)
{
    // One patient with two eye tests in a single file. The unreadable date on the right eye must
    // not cost that eye its group.
    const QByteArray topcon_two_eyes =
        "<TopconCAExportFile><Patient><LastName>Lee</LastName><FirstName>Ann</FirstName></Patient>"
        "<TopconCAPatientTest><Eye>Right</Eye><Date>bad</Date></TopconCAPatientTest>"
        "<TopconCAPatientTest><Eye>Left</Eye></TopconCAPatientTest></TopconCAExportFile>";
    // Where sources disagree the content wins: the Pentacam pair is named OD but its header says
    // Left, so OS is expected. Sets lacking a required partner file yield no group. Phoenix files
    // that differ only in date are merged, so two files make one group. Letter case matters for
    // .dat and .dst, yet .MXF is accepted in capitals.
    const std::vector<ScanCase> cases = {
        {"empty folder", {}, {}},
        {"tms4: first eye row decides, other .dat files join",
         {{"t/XREF.dat", kXrefHeader + "1,Doe,Jo,x,A1,d,OS,1,1\n2,Doe,Jo,x,A2,d,OD,1,1\n"},
          {"t/HIT_1_A1.dat", "0"}, {"t/RAD_1_A1.dat", "1"}, {"t/ROC_1_A1.dat", "1"}, {"t/notes.dat", "n"}},
         {{"TMS-4", "Doe Jo", "OS", 5}}},
        {"tms4 last name only", {{"XREF.dat", kXrefHeader + "1,Doe,,x,A1,d,OS,1,1\n"}}, {{"TMS-4", "Doe", "OS", 1}}},
        {"tms4 no names", {{"XREF.dat", kXrefHeader + "1,,,x,A1,d,OD,1,1\n"}}, {{"TMS-4", "Patient Inconnu", "OD", 1}}},
        {"upper-case XREF.DAT is not listed", {{"XREF.DAT", kXrefHeader + "1,Doe,Jo,x,A1,d,OD,1,1\n"}}, {}},
        {"keratron complete and left", {{"k/E1.XLB", ""}, {"k/E1.ZLB", ""}, {"k/E1.TLB", ""}, {"k/E1.PUP", pup_with_eye('L')}},
         {{"Keratron", "E1", "OS", 4}}},
        {"keratron without ZLB is dropped", {{"k/E1.XLB", ""}, {"k/E1.TLB", ""}, {"k/E1.PUP", pup_with_eye('R')}}, {}},
        {"pentacam pair, eye from header",
         {{"p/Smith_Ann_OD.CUR", "[PATIENT]\nEye=Left\n"}, {"p/Smith_Ann_OD.ELE", "[PATIENT]\nEye=Left\n"}},
         {{"Pentacam", "Smith Ann", "OS", 2}}},
        {"pentacam CUR alone is dropped", {{"p/Smith.CUR", "Eye=R\n"}}, {}},
        {"topcon xml: one group per eye", {{"m/a.xml", topcon_two_eyes}},
         {{"MYAH", "Lee Ann", "OD", 1}, {"MYAH", "Lee Ann", "OS", 1}}},
        {"xml with another root is skipped", {{"m/a.xml", "<Other/>"}}, {}},
        {"phoenix: surname, first name, date, eye",
         {{"ph/Martin_Paul_20240102_OD.csv", "anything"}, {"ph/Martin_Paul_20240103_OD.bcs", ""}},
         {{"Phoenix", "Martin Paul", "OD", 2}}},
        {"phoenix: OS inside a longer word", {{"ph/Cosmo_Kramer.csv", ""}}, {{"Phoenix", "Cosmo Kramer", "OS", 1}}},
        {"medmont: one group per folder prefix",
         {{"md/Brown_Tom_OS_20240101.dst", ""}, {"md/Brown_Tom_OS_20240101.hgt", ""}},
         {{"Medmont", "Brown Tom", "OS", 2}}},
        {"unparsable tms falls back to the file name", {{"b/Exam_9.tms", "junk"}}, {{"TMS_Binary", "Exam_9", "OD", 1}}},
        {"unparsable mxf falls back to the file name", {{"b/Exam_9.MXF", "junk"}}, {{"Medmont_MXF", "Exam_9", "OD", 1}}},
        {"unknown extensions are skipped", {{"a.txt", ""}, {"b.DST", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, deleted at the end of the iteration, keeps one case's
        // files out of the next scan.
        QTemporaryDir dir;
        for (const auto& [rel, bytes] : c.files) put(dir.filePath(rel), bytes);
        int calls = 0, last_total = -1;
        const auto groups =
            TopographyScannerThread::scan(dir.path(), [&](int current, int total) {
                ++calls;
                // The counter is raised first, so this demands progress values of 1, 2, 3 and so
                // on without gaps or repeats.
                EXPECT_EQ(current, calls);
                last_total = total;
            });
        // Progress covers every file written, including those that end up in no group. An empty
        // folder reports nothing, hence the condition on the total below.
        EXPECT_EQ(calls, int(c.files.size()));
        if (calls) { EXPECT_EQ(last_total, calls); }
        EXPECT_EQ(summary(groups), c.expected);
    }
}

TEST(ScannerGrouping, TmsBinaryNamesAndMyahDates)
{
    QTemporaryDir dir;
    reader_fixtures::write_bytes(dir.filePath("exam.tms"), reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    put(dir.filePath("x/m.xml"),
        "<MeniconExportation><MeniconPatient><Eye>Left</Eye><Date>02/03/2024</Date></MeniconPatient>"
        "</MeniconExportation>");
    const auto groups = TopographyScannerThread::scan(dir.path());
    ASSERT_EQ(groups.size(), 2);
    for (const auto& g : groups) {
        if (g.type == "TMS_Binary") {
            EXPECT_EQ(g.eye, "OD");
            EXPECT_TRUE(g.date.has_value());
        } else {
            EXPECT_EQ(g.type, "MYAH");
            // The XML carries no patient name, so the file's base name takes its place.
            EXPECT_EQ(g.patient, "m");
            EXPECT_EQ(g.eye, "OS");
            ASSERT_TRUE(g.date.has_value());
            // The date is read day first: 02/03/2024 is 2 March, not 3 February.
            EXPECT_EQ(g.date->date(), QDate(2024, 3, 2));
        }
    }
}

TEST(ScannerNames, PatientAndEyeFromFileNames)
{
    // Names split at underscores and hyphens; eye marks and dates are left out and at most two
    // parts are kept, so "Extra" is dropped. "gauche" means the left eye, and a name without any
    // eye mark counts as OD.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"Dupont_Marie_20240101_OD.csv", "Dupont Marie", "OD"},
        {"od-Lee-Ann-Extra.csv", "Lee Ann", "OD"},
        {"123456_Lee.csv", "Patient Inconnu", "OD"},
        {"scan_gauche.csv", "scan gauche", "OS"},
        {"right_eye.csv", "right eye", "OD"},
    };
    for (const auto& [file, patient, eye] : cases) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(TopographyScannerThread::_extract_patient_name(file), patient);
        EXPECT_EQ(TopographyScannerThread::_detect_eye(file), eye);
    }
}

TEST(ScannerThread, RunsOnItsThreadAndReportsThroughSignals)
{
    QTemporaryDir dir;
    put(dir.filePath("ph/Martin_Paul_OS.csv"));
    TopographyScannerThread scanner(dir.path());
    // Both spies are connected before the thread starts, so no early signal can be missed.
    QSignalSpy progress(&scanner, &TopographyScannerThread::progress);
    QSignalSpy finished(&scanner, &TopographyScannerThread::finished);
    scanner.start();
    ASSERT_TRUE(finished.wait(10000));
    // The signal can arrive while the thread is still winding down. Joining it here makes reading
    // topographies free of races and lets the QThread be destroyed only after it has stopped.
    scanner.wait();
    EXPECT_EQ(progress.count(), 1);
    const auto groups = finished[0][0].value<QList<ScannedTopography>>();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].eye, "OS");
    EXPECT_EQ(scanner.topographies.size(), 1);
}
