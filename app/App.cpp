/*
 * Applies the theme that matches the system's light or dark setting, then makes, owns and shows
 * the main window once the environment arrives.
 */
#include "app/App.h"

#include "app/Theme.h"
#include "views/main/MainWindow.h"

namespace ZEMClient {

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

App::~App() = default;

void App::Initialize()
{
    Theme::Apply(*this, Theme::SystemColorScheme());
}

void App::OnFrameworkInitializationCompleted(const Views::MainWindowEnvironment& environment)
{
    m_mainWindow = std::make_unique<Views::MainWindow>(environment);
    m_mainWindow->show();
}

}
