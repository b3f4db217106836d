// Console prompts answered from a stream of any length.

#include "console.h"

#include <climits>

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
    for (int c = getc(in); c != '\n' && c != EOF; c = getc(in)) line += (char) c;
    // Blanks around a name are easily typed and never seen: both prompts
    // drop them, so that a name written from one prompt is found from the
    // other, and blanks alone are no name.
    const char *blanks = " \t\r\v\f";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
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
