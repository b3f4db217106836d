#ifndef PLIVORA_GUI_SCENE_H
#define PLIVORA_GUI_SCENE_H
// For tests that draw in a GL context of their own process: a private X
// server and the scene's window, made on first use and kept until the
// program ends (GLUT can be initialised only once).

#include <cerrno>

#include "gui.h"
#include "gui_driver.h"

namespace gui_driver {

inline subspace::Scene &scene()
{
    static Xvfb x;
    // GLUT names the program in its messages.
    static char *argv[] = {program_invocation_short_name, nullptr};
    static subspace::Scene s(1, argv);
    return s;
}

} // namespace gui_driver

#endif
