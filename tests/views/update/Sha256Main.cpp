// The package digest as a program of its own, so that the bench can time it as
// a whole process beside the command-line tools: prints the digest of each file
// named, in the form sha256sum prints it.
#include "views/update/Sha256.h"

#include "service/Errors.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zem_sha256 FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        try {
            std::printf("%s  %s\n", qPrintable(ZEMClient::Views::ComputeSha256Hex(path)), argv[i]);
        } catch (const ZEMClient::Failure& e) {
            std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
            status = 1;
        }
    }
    return status;
}
