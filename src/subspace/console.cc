// Console prompts answered from a stream of any length.

#include "console.h"

#include <climits>
#include <cctype>

namespace subspace {

namespace {

void prompt_out(const char *prompt)
{
    fputs(prompt, stdout);
    fflush(stdout);
}

void drop_line(int c, FILE *in)
{
    while (c != '\n' && c != EOF) c = getc(in);
}

} // namespace

std::string console_line(const char *prompt, FILE *in)
{
    prompt_out(prompt);
    std::string line;
    bool blank = true;
    for (int c = getc(in); c != '\n' && c != EOF; c = getc(in)) {
        line += (char) c;
        blank = blank && isspace(c);
    }
    // Blanks alone name nothing the user could find again: an empty answer,
    // as for console_word.
    if (blank) line.clear();
    return line;
}

std::string console_word(const char *prompt, FILE *in)
{
    prompt_out(prompt);
    int c = getc(in);
    // Blanks before the word, but not the line break: a blank line is an
    // empty answer, not a wait for the next line.
    while (c != EOF && c != '\n' && isspace(c)) c = getc(in);
    std::string word;
    for (; c != EOF && !isspace(c); c = getc(in)) word += (char) c;
    drop_line(c, in);
    return word;
}

bool console_confirm(const char *prompt, FILE *in)
{
    prompt_out(prompt);
    const int c = getc(in);
    if (c == '\n') return true;
    printf("canceled\n");
    drop_line(c, in);
    return false;
}

bool file_name_fits(const std::string &name)
{
    size_t component = 0;
    for (char c : name) {
        component = c == '/' ? 0 : component + 1;
        if (component > NAME_MAX) {
            printf("File name refused: a part of it is longer than %d characters\n", NAME_MAX);
            return false;
        }
    }
    if (name.size() >= PATH_MAX) {
        printf("File name refused: longer than %d characters\n", PATH_MAX - 1);
        return false;
    }
    return true;
}

} // namespace subspace
