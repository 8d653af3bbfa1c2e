// A harmless program that does nothing for the number of seconds given (five
// minutes without one). Copies of it stand in for the game.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
