// A TMS-4 export imported by a process of its own, as the benchmarks time
// it (linked with the logic library only, like a lean tool would be):
//   vyrn_bench_import bare                       starts and ends at once
//   vyrn_bench_import reader EXPORT WORKDIR      the reader's two-eye import
//                                                with pivots and thumbnails
//   vyrn_bench_import importer EXPORT WORKDIR    the right-click import of
//                                                the right eye
#include "services/topography/simple_topography_importer.h"
#include "topographes/tms4_pivot.h"

#include <QDir>
#include <QGuiApplication>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "bare") == 0) return 0;
    if (argc < 4) return 2;
    QGuiApplication app(argc, argv);
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QDir::setCurrent(QString::fromLocal8Bit(argv[3]));
    if (kind == "reader") {
        const auto result =
            tms4_pivot::process_tms4_for_ui(QDir(folder).filePath("XREF.dat"), "Bench Patient", "NoOrder");
        return result && result->size() == 2 ? 0 : 1;
    }
    const auto result = simple_topography_importer::import_topography_simple(folder, "OD", "Bench Patient");
    return result && result->image_path && result->pivot_path ? 0 : 1;
}
