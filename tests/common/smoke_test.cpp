/*
 * Runs the brimvale program with a pseudo terminal linked as COM1 and a matching Set.ini, then
 * checks that it exits with 0 and sends the nine expected bytes.
 */
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <gtest/gtest.h>

using namespace alarmtest;

TEST(Smoke, BrimvaleWritesTheConfiguredFrame)
{
    ProgramFolder folder;
    PseudoTerminal line;
    line.linkAs(folder.file("COM1"));
    folder.writeSetIni(standardSetIni("COM1", 9600, 1, 1));
    const RunResult run = runProgram(folder.copyProgram("brimvale"));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(line.readAtLeast(9).toHex(), QByteArray("0110001a000101ce18"));
}
