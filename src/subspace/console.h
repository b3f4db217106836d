#ifndef SUBSPACE_CONSOLE_H
#define SUBSPACE_CONSOLE_H
// The console side of the viewer's prompts: each prompt is printed and
// flushed, then answered from standard input (or any stream given), which may
// be a terminal, a pipe or closed. Answers have no length limit of their own;
// the end of input ends an answer like a line break.

#include <cstdio>
#include <string>

namespace subspace {

// Prints prompt (flushed) and reads the rest of the line, which is the
// answer without the line break and the blanks before and after it (blanks
// inside are kept). Empty for a line of blanks alone and at the end of input.
std::string console_line(const char *prompt, FILE *in = stdin);
// Prints prompt (flushed) and reads one character: true for a line break.
// Anything else (the end of input included) prints "canceled" and drops the
// rest of the line.
bool console_confirm(const char *prompt, FILE *in = stdin);
// True when the platform can name a file name: no path component longer than
// the file-name limit, the whole shorter than the path limit. Otherwise prints
// why the name is refused.
bool file_name_fits(const std::string &name);

} // namespace subspace

#endif
