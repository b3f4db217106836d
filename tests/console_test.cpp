// The console prompts: answers of any length, the end of input, and what is
// left for the next prompt.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "console.h"

namespace {

// The console's text in a temporary stream.
struct Input {
    FILE *f;
    explicit Input(const std::string &text) : f(tmpfile())
    {
        fwrite(text.data(), 1, text.size(), f);
        rewind(f);
    }
    ~Input() { fclose(f); }
};

std::string rest(FILE *f)
{
    std::string s;
    for (int c = getc(f); c != EOF; c = getc(f)) s += (char) c;
    return s;
}

} // namespace

TEST(Console, PromptsAndWhatTheyLeave)
{
    enum Kind { LINE, CONFIRM };
    struct Case {
        Kind kind;
        std::string input, answer, left, printed;
    };
    const std::string long_name(5000, 'n');
    const Case cases[] = {
        {LINE, "walk\nnext\n", "walk", "next\n", "P: "},
        // The whole line is the answer, blanks inside kept, the blanks
        // around it (a terminal's carriage return too) dropped.
        {LINE, "bar_hansel.anim trailing words\n\n", "bar_hansel.anim trailing words", "\n", "P: "},
        {LINE, "two words \n", "two words", "", "P: "},
        {LINE, " lead\n", "lead", "", "P: "},
        {LINE, " \t a  b \t\r\n", "a  b", "", "P: "},
        // A blank or empty line is an empty answer: the answer is not looked
        // for on the next line.
        {LINE, "\nnext\n", "", "next\n", "P: "},
        {LINE, " \t \nnext\n", "", "next\n", "P: "},
        {LINE, "", "", "", "P: "},
        {LINE, "no line break", "no line break", "", "P: "},
        {LINE, long_name + "\nx", long_name, "x", "P: "},
        {LINE, long_name + " x\ny", long_name + " x", "y", "P: "},
        {CONFIRM, "\nmore", "yes", "more", "P: "},
        {CONFIRM, "n\nmore", "no", "more", "P: canceled\n"},
        {CONFIRM, "no thanks\n", "no", "", "P: canceled\n"},
        {CONFIRM, "", "no", "", "P: canceled\n"},
    };
    for (const Case &c : cases) {
        Input in(c.input);
        testing::internal::CaptureStdout();
        std::string answer;
        switch (c.kind) {
        case LINE: answer = subspace::console_line("P: ", in.f); break;
        case CONFIRM: answer = subspace::console_confirm("P: ", in.f) ? "yes" : "no"; break;
        }
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.input.substr(0, 40);
        EXPECT_EQ(answer, c.answer) << c.input.substr(0, 40);
        EXPECT_EQ(rest(in.f), c.left) << c.input.substr(0, 40);
    }
}

TEST(Console, FileNamesWithinThePlatformLimits)
{
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"walk_hansel.anim", true},
        {std::string(NAME_MAX, 'a'), true},
        {std::string(NAME_MAX + 1, 'a'), false},
        {"dir/" + std::string(NAME_MAX, 'a'), true},
        {std::string(NAME_MAX + 1, 'a') + "/x", false},
        {"", true},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(subspace::file_name_fits(c.name), c.fits) << c.name.size();
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.empty(), c.fits) << out;
    }
    std::string deep;
    while (deep.size() < PATH_MAX) deep += "abcdefg/";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(subspace::file_name_fits(deep));
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
}
