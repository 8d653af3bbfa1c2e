// A stand-in for the mod loader: connects to the pipe named by its one
// argument and plays the script in ZEM_LOADER_SCRIPT, one command a line:
//   connect            open the pipe (retrying for a while)
//   waitfile <path>    wait until the file exists (at most 30 s)
//   write <text>       write the text; \r \n \\ and \xHH are escapes
//   write              a write of no bytes at all
//   repeat <n> <text>  write the text n times, in large writes
//   spawn              start a copy of this program with the same argument and
//                      the script in ZEM_LOADER_CHILD_SCRIPT, and go on
//   expect <text>      read one CR LF line; a different line ends the run with 3
//   readall            read lines until the end of the stream
// A line read must end in CR LF exactly; any other ending is recorded ("not
// ended by CR LF: <text>") and ends the run with 6.
//   pause <ms>         sleep
//   close              close our end
//   exit <code>        end at once
// Everything it reads goes to the file in ZEM_LOADER_RECORD, one line each
// ("reading" before a line is read, "line: <text>" after), after the line
// "argument: <its arguments, one blank between>".
#include "platform/ExecutablePath.h"
#include "platform/Process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/NamedPipe.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

std::FILE* record = nullptr;

std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The variable's value as UTF-8; on Windows the narrow environment would lose
// whatever the ANSI code page cannot hold.
std::string Environment(const char* name)
{
#ifdef _WIN32
    const wchar_t* value = _wgetenv(std::filesystem::path(name).wstring().c_str());
    if (!value)
        return {};
    const std::u8string text = std::filesystem::path(value).u8string();
    return std::string(text.begin(), text.end());
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

void SetEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _wputenv_s(std::filesystem::path(name).wstring().c_str(), PathOf(value).wstring().c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::FILE* OpenRecord(const std::string& path)
{
#ifdef _WIN32
    return _wfopen(PathOf(path).wstring().c_str(), L"a");
#else
    return std::fopen(path.c_str(), "a");
#endif
}

void Record(const std::string& text)
{
    if (!record)
        return;
    std::fputs((text + "\n").c_str(), record);
    std::fflush(record);
}

std::string Unescape(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r')
            bytes += '\r';
        else if (kind == 'n')
            bytes += '\n';
        else if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            bytes += kind;
    }
    return bytes;
}

class Pipe {
public:
    bool Open(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (TryOpen(name))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool ReadByte(char& byte)
    {
#ifdef _WIN32
        DWORD got = 0;
        return ReadFile(m_handle, &byte, 1, &got, nullptr) && got == 1;
#else
        return ::read(m_fd, &byte, 1) == 1;
#endif
    }

    bool Write(const std::string& bytes)
    {
#ifdef _WIN32
        DWORD written = 0;
        return WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
#else
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
#endif
    }

    void Close()
    {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
#else
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
#endif
    }

private:
    bool TryOpen(const std::string& name)
    {
#ifdef _WIN32
        const std::wstring path = L"\\\\.\\pipe\\" + std::filesystem::path(name).wstring();
        m_handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return m_handle != INVALID_HANDLE_VALUE;
#else
        const std::string path = Platform::NamedPipePath(name).string();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        Close();
        return false;
#endif
    }

#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

enum class LineRead { Line, End, BadEnding };

// One line, which the client must end by CR LF and nothing else: a bare LF, a
// CR without its LF or a stream that stops inside a line is a fault.
LineRead ReadLine(Pipe& pipe, std::string& line)
{
    line.clear();
    char byte = 0;
    while (pipe.ReadByte(byte)) {
        if (byte == '\n')
            return LineRead::BadEnding;
        if (byte == '\r')
            return pipe.ReadByte(byte) && byte == '\n' ? LineRead::Line : LineRead::BadEnding;
        line += byte;
    }
    return line.empty() ? LineRead::End : LineRead::BadEnding;
}

}

int main(int argc, char* argv[])
{
    if (const std::string path = Environment("ZEM_LOADER_RECORD"); !path.empty())
        record = OpenRecord(path);
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    Record("argument: " + arguments);
    if (argc != 2)
        return 2;

    Pipe pipe;
    std::istringstream steps(Environment("ZEM_LOADER_SCRIPT"));
    std::string step;
    while (std::getline(steps, step)) {
        const std::size_t blank = step.find(' ');
        const std::string command = step.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : step.substr(blank + 1);
        if (command == "connect") {
            if (!pipe.Open(argv[1])) {
                Record("connect failed");
                return 4;
            }
            Record("connected");
        } else if (command == "waitfile") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!std::filesystem::exists(PathOf(value))) {
                if (std::chrono::steady_clock::now() > deadline)
                    return 5;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (command == "write") {
            if (!pipe.Write(Unescape(value)))
                Record("write failed");
        } else if (command == "repeat") {
            const std::size_t blank2 = value.find(' ');
            const long count = std::stol(value.substr(0, blank2));
            const std::string text = Unescape(blank2 == std::string::npos ? std::string() : value.substr(blank2 + 1));
            std::string block;
            for (long i = 0; i < count; ++i) {
                block += text;
                if (block.size() >= (1u << 16) || i + 1 == count) {
                    if (!pipe.Write(block)) {
                        Record("write failed");
                        break;
                    }
                    block.clear();
                }
            }
        } else if (command == "spawn") {
            const std::optional<std::filesystem::path> self = Platform::OwnExecutablePath();
            SetEnvironment("ZEM_LOADER_SCRIPT", Environment("ZEM_LOADER_CHILD_SCRIPT"));
            SetEnvironment("ZEM_LOADER_CHILD_SCRIPT", "");
            try {
                Platform::ProcessStart start;
                start.Program = self.value();
                start.Arguments = { argv[1] };
                Platform::ChildProcess child = Platform::ChildProcess::Start(start);
                Record("spawned " + std::to_string(child.Id()));
            } catch (const std::exception& error) {
                Record(std::string("spawn failed: ") + error.what());
                return 7;
            }
        } else if (command == "expect" || command == "readall") {
            std::string line;
            do {
                Record("reading");
                const LineRead read = ReadLine(pipe, line);
                if (read == LineRead::BadEnding) {
                    Record("not ended by CR LF: " + line);
                    return 6;
                }
                if (read == LineRead::End) {
                    Record("end of stream");
                    break;
                }
                Record("line: " + line);
                if (command == "expect" && line != value)
                    return 3;
            } while (command == "readall");
        } else if (command == "pause") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
        } else if (command == "close") {
            pipe.Close();
        } else if (command == "exit") {
            return std::stoi(value);
        }
    }
    pipe.Close();
    return 0;
}
