#include "app/Program.h"

// The command line is not read: the program takes no options.
int main(int, char*[])
{
    return ZEMClient::Program::Main();
}
