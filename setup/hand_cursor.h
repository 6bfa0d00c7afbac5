#pragma once

// The hand cursor of the buttons, the lists and the options, without a
// toolkit, so that every view makes the same two-colour cursor: a hand
// pointing upward, white with a black outline and a solid black cuff.
// '#' is opaque black, '.' opaque white, ' ' transparent.

#include <array>
#include <string_view>

namespace tessaly {

inline constexpr int kHandSide = 32;
// The tip of the index finger.
inline constexpr int kHandHotSpotX = 13;
inline constexpr int kHandHotSpotY = 9;

// clang-format off
inline constexpr std::array<std::string_view, kHandSide> kHandRows{
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "            ###                 ",
    "           #...#                ",
    "           #...#                ",
    "           #...#                ",
    "           #...#                ",
    "           #....##              ",
    "           #......###           ",
    "           #.........###        ",
    "           #...#........#       ",
    "      ###  #...#..#.....#       ",
    "     #...# #...#..#..#..#       ",
    "     #....#....#..#..#..#       ",
    "      #.................#       ",
    "       #................#       ",
    "        #...............#       ",
    "         #..............#       ",
    "          #.............#       ",
    "           ##############       ",
    "           ##############       ",
    "           ##############       ",
    "           ##############       ",
    "           ##############       ",
    "                                ",
};
// clang-format on

} // namespace tessaly
