#include "oxerror.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Orvex;

namespace {

std::string textOf(void (*thrower)())
{
    try {
        thrower();
    } catch (...) {
        std::string text = "<none>";
        return currentErrorText(text) ? text : "<not a message: " + text + ">";
    }
    return "<nothing thrown>";
}

} // namespace

TEST(OxError, CatchSitesReadEveryMessageForm)
{
    EXPECT_EQ(textOf([] { throw OxError("kernel text"); }), "kernel text");
    EXPECT_EQ(textOf([] {
        char* p = new char[4096];
        std::strcpy(p, "plug-in text");
        throw p;
    }), "plug-in text");
    EXPECT_EQ(textOf([] { throw static_cast<char const*>("constant text"); }), "constant text");
    EXPECT_EQ(textOf([] { throw 42; }), "<not a message: <none>>");
    EXPECT_EQ(textOf([] { throw std::runtime_error("std"); }), "<not a message: <none>>");
}

TEST(OxError, FormattingIsBoundedAt4095)
{
    std::string big(10000, 'x');
    EXPECT_EQ(formatText("%s", big.c_str()).size(), 4095u);
    EXPECT_EQ(formatText("a%db", 12), "a12b");
}
