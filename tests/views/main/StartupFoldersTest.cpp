/*
 * Checks that the program, started as its own process from a folder whose name may not be valid
 * UTF-8, reports such folders in its run log and keeps their names byte for byte. StartFrom
 * installs the helper program in the given folder, sets XDG_DATA_HOME to the data folder, and
 * spawns the program with stdout sent to a file. It then waits for the program to exit and reads
 * the file back. The test compares that output with lines that HexLine builds from the same raw
 * paths. HOME and XDG_DATA_HOME are set through ScopedEnvironment before spawning, because the
 * child receives environ as it stands.
 */
#include "ChildPrograms.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using ZEMClient::Testing::ScopedEnvironment;
using ZEMClient::Testing::TempFolder;
namespace fs = std::filesystem;

// The process's own environment, handed to posix_spawn unchanged so the ScopedEnvironment values
// reach the child.
extern char** environ;

namespace {

// Matched with contains, so only this part of each log line is fixed.
const QString ProgramFolderLine = QStringLiteral("的名称不是 UTF-8 文字，无法读取其中的设置文件 ZEMClient.settings.json");
const QString SettingsFolderLine = QStringLiteral("的名称不是 UTF-8 文字，本程序无法在其中读取或保存设置");

// ExitStatus stays -1 if the spawn fails, the wait fails or the child does not exit normally.
struct ChildRun {
    int ExitStatus = -1;
    QString Output;
};

// The program copied into the folder, started there with the user's data in
// dataFolder, as a user would start it from a file manager.
ChildRun StartFrom(const fs::path& folder, const fs::path& dataFolder, const fs::path& outputFile)
{
    const fs::path program = ZEMClient::Testing::InstallProgram(ZEM_STARTUP_FOLDERS_CHILD, folder, "ZEMClient");
    // Lives until StartFrom returns, so the variable is put back only after the child has been
    // reaped.
    const ScopedEnvironment data("XDG_DATA_HOME", dataFolder.native());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 1 becomes the output file, truncated each time, so Output holds only
    // this run's stdout.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* arguments[] = { const_cast<char*>(program.c_str()), nullptr };
    pid_t child = 0;
    ChildRun run;
    // If the spawn fails, waitpid is skipped and ExitStatus stays -1. The file is still read, and
    // a missing file gives empty Output.
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ) == 0) {
        int status = 0;
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
            run.ExitStatus = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream output(outputFile, std::ios::binary);
    run.Output = QString::fromStdString(std::string(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>()));
    return run;
}

QString HexLine(const char* label, const fs::path& folder)
{
    // Builds "label hex" from the path's native bytes, the same form the helper prints, so bytes
    // that are not UTF-8 are compared exactly.
    return QString::fromLatin1(label) + u' ' + QString::fromLatin1(QByteArray::fromStdString(folder.native()).toHex());
}

}

TEST(StartupFolders, FolderNamesThatAreNotUtf8AreSaidInTheRunLogAndKeptByteForByte)
{
    struct Case {
        std::string ProgramName;
        std::string DataName;
        bool ProgramLine;
        bool SettingsLine;
    };
    // Raw bytes as a name from a GBK system ("联通" is c1aa cda8) or a broken
    // one leaves them, beside blanks and Chinese in UTF-8.
    const Case cases[] = {
        { "program \xff\xfe", "data \xc1\xaa\xcd\xa8", true, true },
        { "program \xff\xfe 程序", "数据 data", true, false },
        { "程序 program", "data \xed\xa0\x80", false, true },
        { "程序 program", "数据 data", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ProgramName + " / " + c.DataName);
        const TempFolder temp("startup-folders");
        const fs::path program = temp.Path() / c.ProgramName;
        const fs::path data = temp.Path() / c.DataName;
        fs::create_directories(program);
        fs::create_directories(data);
        // A fresh HOME inside the temp folder means any folder the child derives from HOME also
        // lies within it, where the entry count below can see it.
        fs::create_directories(temp.Path() / "home");
        const ScopedEnvironment home("HOME", (temp.Path() / "home").native());

        const ChildRun run = StartFrom(program, data, temp.Path() / "output.txt");
        ASSERT_EQ(run.ExitStatus, 0) << run.Output.toStdString();
        EXPECT_TRUE(run.Output.contains(QStringLiteral("ZEM 客户端已启动。"))) << run.Output.toStdString();
        EXPECT_EQ(run.Output.contains(ProgramFolderLine), c.ProgramLine) << run.Output.toStdString();
        EXPECT_EQ(run.Output.contains(SettingsFolderLine), c.SettingsLine) << run.Output.toStdString();
        EXPECT_TRUE(run.Output.contains(HexLine("program", program))) << run.Output.toStdString();
        // A settings folder out of reach is none; one within reach is the user's.
        EXPECT_TRUE(run.Output.contains(c.SettingsLine ? QStringLiteral("settings \n") : HexLine("settings", data / "ZEMClient")))
            << run.Output.toStdString();

        // Nothing was made in a folder of another name.
        std::size_t entries = 0;
        for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(temp.Path()))
            ++entries;
        // Four entries: the program folder, the data folder, home and output.txt. A fifth would be
        // a folder made under some other name.
        EXPECT_EQ(entries, 4u);
    }
}
