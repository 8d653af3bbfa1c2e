// Stands in for the updater: records how it was started and exits at once.
//
// Beside its own executable it writes "updater-record.txt": its working
// folder, its parent's process id and its arguments, one per line as
// "cwd=", "ppid=" and "arg=", and "updater-handoff.bin", a copy of the bytes of
// the file named after --handoff, read the moment it starts. Both appear whole
// (written aside, then renamed), so a test that sees the record sees all of it.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

void WriteWhole(const std::filesystem::path& path, const std::string& bytes)
{
    const std::filesystem::path aside = path.string() + ".part";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::filesystem::rename(aside, path);
}

}

int main(int argc, char* argv[])
{
    const pid_t parent = getppid();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();

    std::string handoff;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--handoff") {
            std::ifstream in(arguments[i + 1], std::ios::binary);
            handoff.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }

    std::ostringstream record;
    record << "cwd=" << std::filesystem::current_path().string() << '\n' << "ppid=" << parent << '\n';
    for (const std::string& argument : arguments)
        record << "arg=" << argument << '\n';

    WriteWhole(folder / "updater-handoff.bin", handoff);
    WriteWhole(folder / "updater-record.txt", record.str());
    return 0;
}
