// Installs one mod archive the way the window does, and nothing else, for the
// test that ends it by force in the middle of the unpack.
//
// Arguments: the archive, the mods folder. Exits 0 once the mod is in place,
// 1 on a failure (printed to stderr).

#include "service/Errors.h"
#include "views/install/ModInstallation.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    try {
        ZEMClient::Views::ModInstallation(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])).Run();
    } catch (...) {
        std::fprintf(stderr, "%s\n", ZEMClient::FailureMessage(std::current_exception()).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
