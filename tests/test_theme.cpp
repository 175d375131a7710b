// Stylesheets name the window's colours; the theme writes the values in.
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace {

TEST(Theme, StyleWritesEachNamedColourAndLeavesTheRest)
{
    struct Case {
        const char* sheet;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"color: white;", "color: white;"},
        {"color: @brand;", "color: #1e4b92;"},
        // Names end at the first character that cannot be part of one.
        {"stop:0 @brand, stop:1 @brand_dark)", "stop:0 #1e4b92, stop:1 #163b75)"},
        {"border: 1px solid @card_border}", "border: 1px solid #e5e7eb}"},
        {"@save_top@save_bottom", "#E53935#C62828"},
        // A longer name is not read as a shorter one followed by text.
        {"@brand_deep", "#0f2a5a"},
        // Unknown names and a lone sign stay as written.
        {"color: @no_such_colour; a @ b", "color: @no_such_colour; a @ b"},
        {"@", "@"},
        {"x@", "x@"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme::style(QString::fromUtf8(c.sheet)), QString::fromUtf8(c.expected)) << c.sheet;
}

}  // namespace
