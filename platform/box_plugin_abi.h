#pragma once

// The one call between a command program and its embedded box module. Plain
// C types only: the two sides are built apart.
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
};

using AlarmShowBox = int (*)(const AlarmBoxCall *);

// The program has no application object when it calls this; the module
// makes the window one.
int alarm_show_box(const AlarmBoxCall *call);
}
