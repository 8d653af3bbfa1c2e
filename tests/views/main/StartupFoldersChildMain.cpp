// Starts as the program does: its folders from the system (its own path, the
// user's data folder), the deployment settings from beside it, and the main
// window built on them. It prints the run log to stdout, then the bytes of the
// program and settings folders as the window holds them, one line each in
// hexadecimal, and ends without showing the window, which would reach for
// the service.

#include "views/install/PathText.h"
#include "views/main/MainWindow.h"

#include <QApplication>
#include <QTextDocument>

#include <cstdio>
#include <string>

using namespace ZEMClient::Views;

namespace {

void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string Hex(const QString& folder)
{
    return QByteArray::fromStdString(PathFromQString(folder).native()).toHex().toStdString();
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const MainWindowEnvironment environment = MainWindowEnvironment::FromSystem();
    const MainWindow window(environment);
    PrintLine(window.findChild<QTextDocument*>(QStringLiteral("LogText"))->toPlainText().toStdString());
    PrintLine("program " + Hex(environment.ProgramDirectory));
    PrintLine("settings " + Hex(environment.LocalSettingsDirectory));
    return 0;
}
