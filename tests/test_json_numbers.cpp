#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(JsonFile, FloatsInShortestRoundTripForm)
{
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {90.0, "90.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {42.5, "42.5"},
        {0.1, "0.1"},
        {-1.5707963267948966, "-1.5707963267948966"},
        {4.71238898038469, "4.71238898038469"},
        // Forms where a non-shortest printer would add a digit.
        {0.004122040565578054, "0.004122040565578054"},
        {4.724578555966366, "4.724578555966366"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {NAN, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_file::dump(json_file::Json(c.value), 2), c.text) << c.text;

    // Integers stay integers; containers keep the two-blank layout.
    json_file::Json j = json_file::Json::object();
    j["n"] = 8;
    j["list"] = json_file::Json::array({1.0, 2});
    j["empty"] = json_file::Json::array();
    j["obj"] = json_file::Json::object();
    EXPECT_EQ(json_file::dump(j, 2), "{\n  \"n\": 8,\n  \"list\": [\n    1.0,\n    2\n  ],\n  \"empty\": [],\n  \"obj\": {}\n}");
    EXPECT_EQ(json_file::dump(j, -1), "{\"n\":8,\"list\":[1.0,2],\"empty\":[],\"obj\":{}}");
}
