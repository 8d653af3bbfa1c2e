#pragma once

#include <memory>

namespace ZEMClient {

class App;

class Program final {
public:
    Program() = delete;

    // Runs the program until its last window closes; gives the exit code.
    static int Main();
    // The application object with logging and the bundled fonts set up.
    static std::unique_ptr<App> BuildApp();
};

}
