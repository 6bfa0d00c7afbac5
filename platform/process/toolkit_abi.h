#pragma once

#include <cstddef>

// The calls between a command program and the toolkit module it carries.
// Plain C types only, so that neither side depends on the other's build.
extern "C" {

struct AlarmBoxCall
{
    const char16_t *text;
    int textLength;
    const char16_t *title;
    int titleLength;
    int style;
    int *argc;
    char **argv;
    const char16_t *programName; // the application's name while the box is up
    int programNameLength;
};

// The program has no application object when it calls this; the module
// makes the window one.
using AlarmShowBox = int (*)(const AlarmBoxCall *);
int alarm_show_box(const AlarmBoxCall *call);

// Whether a display that the toolkit would take can be reached.
using AlarmDisplayUsable = int (*)();
int alarm_display_usable();
}
