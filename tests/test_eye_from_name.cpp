// The one rule for eyes named in file and folder names.

#include "topographes/eye_from_name.h"

#include <gtest/gtest.h>

using namespace eye_from_name;

// Runs one table of names through detect and compares the result with "OD", "OS" or no eye. Each
// row also picks a bit mask of word sets and a priority, so the same text can stand in two rows
// with different answers.
TEST(EyeFromName, WholeTokensOnly)
{
    struct Case {
        const char* text;
        unsigned words;
        Priority priority;
        const char* eye;  // nullptr: none
    };
    // Priority outranks position: "OD then OS" gives OD under FirstInText but OS under Left.
    // "scan_R_1" names no eye until Letters joins the mask.
    const Case cases[] = {
        {"GOOD_OS", Default, Priority::FirstInText, "OS"},
        {"GOODWIN_2024.tms", Default, Priority::FirstInText, nullptr},
        {"ROSSI", Default, Priority::FirstInText, nullptr},
        {"exam_od.mxf", Default, Priority::FirstInText, "OD"},
        {"Smith-OS-3.dat", Default, Priority::FirstInText, "OS"},
        {"scan2OD", Default, Priority::FirstInText, "OD"},  // digits separate
        {"/data/EXAM_OS_2024/RIGHT.ele", Default, Priority::FirstInText, "OS"},
        {"Patient Left eye", Default, Priority::FirstInText, "OS"},
        {"oeil_droit", Default, Priority::FirstInText, "OD"},
        {"OG.csv", Default, Priority::FirstInText, "OS"},
        {"BRIGHTLEFTY", Default, Priority::FirstInText, nullptr},
        {"scan_R_1", Default, Priority::FirstInText, nullptr},
        {"scan_R_1", Default | Letters, Priority::FirstInText, "OD"},
        {"RIGHT_OS", Codes, Priority::FirstInText, "OS"},
        {"OD then OS", Default, Priority::FirstInText, "OD"},
        {"OD then OS", Default, Priority::Left, "OS"},
        {"OS then OD", Default, Priority::Right, "OD"},
        {"", Default, Priority::FirstInText, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto eye = detect(QString::fromUtf8(c.text), c.words, c.priority);
        // The streamed eye-> runs only when EXPECT_FALSE fails, and then the optional holds a
        // value, so an empty one is not dereferenced.
        if (c.eye)
            EXPECT_EQ(eye, QString(c.eye));
        else
            EXPECT_FALSE(eye.has_value()) << eye->toStdString();
    }
}
