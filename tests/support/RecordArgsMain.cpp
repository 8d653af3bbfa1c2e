// A stand-in for the programs the client starts (the file manager, the
// updater, the game): it appends how it was started to the file that
// ZEM_RECORD_FILE names, and exits with ZEM_RECORD_EXIT_CODE (0 without it).
// Read the record with ReadInvocations() from ChildPrograms.h.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void AppendField(std::string& record, const std::string& field)
{
    record += std::to_string(field.size()) + ':' + field + '\n';
}

int Record(const std::vector<std::string>& arguments, const std::filesystem::path& recordFile, const char* exitCode)
{
    // The program as it was called, the working folder, then the arguments.
    std::string record = std::to_string(arguments.size() + 1) + '\n';
    AppendField(record, arguments.empty() ? std::string() : arguments.front());
    AppendField(record, reinterpret_cast<const char*>(std::filesystem::current_path().u8string().c_str()));
    for (size_t i = 1; i < arguments.size(); ++i)
        AppendField(record, arguments[i]);
    if (!recordFile.empty()) {
        std::ofstream file(recordFile, std::ios::binary | std::ios::app);
        file.write(record.data(), static_cast<std::streamsize>(record.size()));
        file.close();
        if (!file)
            return 70;
    }
    return exitCode ? std::atoi(exitCode) : 0;
}

}

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[])
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
        if (length > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), length, nullptr, nullptr);
        arguments.push_back(text);
    }
    const wchar_t* recordFile = _wgetenv(L"ZEM_RECORD_FILE");
    return Record(arguments, recordFile ? std::filesystem::path(recordFile) : std::filesystem::path(), std::getenv("ZEM_RECORD_EXIT_CODE"));
}
#else
int main(int argc, char* argv[])
{
    const char* recordFile = std::getenv("ZEM_RECORD_FILE");
    return Record(std::vector<std::string>(argv, argv + argc), recordFile ? std::filesystem::path(recordFile) : std::filesystem::path(),
        std::getenv("ZEM_RECORD_EXIT_CODE"));
}
#endif
