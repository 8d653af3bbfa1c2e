#pragma once

#include "views/main/MainWindowEnvironment.h"

#include <QApplication>

#include <memory>

namespace ZEMClient::Views {
class MainWindow;
}

namespace ZEMClient {

// The application: its theme and fonts, and the main window once Qt is ready.
class App final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(App)

public:
    App(int& argc, char** argv);
    ~App() override;

    // Theme, palette, style sheet and fonts for every window of the program.
    void Initialize();
    // Makes and shows the main window for the installation described; runs
    // once the event loop has started.
    void OnFrameworkInitializationCompleted(const Views::MainWindowEnvironment& environment);

private:
    std::unique_ptr<Views::MainWindow> m_mainWindow;
};

}
