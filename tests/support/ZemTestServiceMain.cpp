// zem-test-service --root DIR --key BASE64 [--port N] [--notification TEXT]
// Serves DIR on 127.0.0.1, prints the bound port on a line of its own and runs
// until SIGINT or SIGTERM.
#include "ZemTestService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    std::string root;
    std::string key;
    std::string notification;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--root")
            root = argv[i + 1];
        else if (option == "--key")
            key = argv[i + 1];
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--notification")
            notification = argv[i + 1];
        else {
            std::cerr << "unknown option " << option << '\n';
            return 2;
        }
    }
    if (root.empty() || key.empty()) {
        std::cerr << "usage: zem-test-service --root DIR --key BASE64 [--port N] [--notification TEXT]\n";
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the serving threads start, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        ZemTest::ZemTestService service(root, key);
        service.SetNotification(notification);
        std::cout << service.Start(port) << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        service.Stop();
    } catch (const std::exception& e) {
        std::cerr << "zem-test-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
