#pragma once

// The one entry of the box piece (the file kBoxPieceFile beside the
// programs), which a command program loads only to show a box on a display.
// Plain C types only: the piece carries no part of the core and none of its
// state; all it needs comes with the call.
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
    const char *programFolder; // the folder of the running program file, by its bytes
    unsigned programOwner;     // the owner of the program file
    // Filled by the piece when it shows no box: why, UTF-8, in the system's
    // language (empty: no display can be reached, which needs no words).
    char *whyNot;
    int whyNotSize;
};

// The button pressed (box_result), or -1 when no box was shown.
using AlarmShowBox = int (*)(AlarmBoxCall *);
int korvane_alarm_show_box(AlarmBoxCall *call);
}

namespace platform {
inline constexpr const char *kBoxPieceFile = "korvane-alarm-box.so";
inline constexpr const char *kBoxPieceEntry = "korvane_alarm_show_box";
} // namespace platform
