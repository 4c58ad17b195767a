/*
 * Checks how a catch site reads the current exception through currentErrorText, and the bound on
 * formatText. OxError objects, thrown char pointers and constant strings count as messages with
 * text. Standard exceptions give their what() text but do not count as messages, and an int gives
 * no text at all. formatText cuts its result to 4,095 characters.
 */
#include "oxerror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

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
    // Exceptions of the standard library (and of libraries built on it) give their own text.
    EXPECT_EQ(textOf([] { throw std::runtime_error("std"); }), "std");
    EXPECT_EQ(textOf([] { throw std::bad_alloc(); }), "std::bad_alloc");
}

TEST(OxError, CatchSitesTellAThrownMessageFromACrash)
{
    struct Case {
        void (*thrower)();
        bool hasText;
        bool isMessage;
    } const cases[] = {
        {[] { throw OxError("kernel text"); }, true, true},
        {[] { throw static_cast<char const*>("constant text"); }, true, true},
        {[] { throw std::logic_error("logic"); }, true, false},
        {[] { throw 42; }, false, false},
    };
    for (Case const& c : cases) {
        try {
            c.thrower();
        } catch (...) {
            std::string text;
            // isMessage starts as the opposite of the expected value, so a match proves that
            // currentErrorText wrote it.
            bool isMessage = !c.isMessage;
            EXPECT_EQ(currentErrorText(text, &isMessage), c.hasText);
            EXPECT_EQ(isMessage, c.isMessage);
        }
    }
}

TEST(OxError, FormattingIsBoundedAt4095)
{
    std::string big(10000, 'x');
    EXPECT_EQ(formatText("%s", big.c_str()).size(), 4095u);
    EXPECT_EQ(formatText("a%db", 12), "a12b");
}
