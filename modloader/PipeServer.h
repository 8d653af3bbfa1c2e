#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace Platform {
class NamedPipeServer;
}

namespace PMLCommunicate {

class LineWriter;

// Where the loader is found and how long the waits may last; tests shorten
// the waits and point the base folder at a folder of their own.
struct PipeServerOptions {
    // None: the folder of the running program.
    std::optional<QString> BaseDirectory;
    std::chrono::milliseconds ConnectWait = std::chrono::seconds(30);
    std::chrono::milliseconds DrainWait = std::chrono::seconds(10);
};

// The link to the mod loader: the pipe it connects to, the lines sent to it
// and the lines it writes back, which go to the main window's log.
//
// Init, the read loop and the waits of a send run on the thread pool and give
// back results only by posting to the UI thread; SendMsgAsync and
// ReceiveClientMsg are called on the UI thread after Init's true result
// arrived there, which orders the static state.
class PipeServer final {
public:
    PipeServer() = delete;

    static const QString PipeName;

    // Creates the pipe, starts the loader and waits until it connects. Blocks;
    // run it on the thread pool. Throws std::system_error when the pipe cannot
    // be created because an earlier conversation still holds it; every other
    // failure is logged and gives false, and a loader it started is ended.
    // Once the program quits, the wait ends at once and gives false.
    static bool Init();

    // Sends "SYNC" and then the message, each waited on until the loader has
    // read it, both within one DrainWait. Returns the status text. Blocks the
    // calling thread in the waits.
    static QString SendMsg(const QString& message);
    // The same send with its waits on the thread pool: the future gives the
    // status text once the loader has read both lines or the send failed.
    static QFuture<QString> SendMsgAsync(const QString& message);

    // Starts reading the loader's lines on the thread pool and returns.
    static void ReceiveClientMsg();

    // Posts one line to the main window's log; callable from any thread.
    static void Log(const QString& text);
    // Posts lines to the main window's log at once, in their order.
    static void Log(const QStringList& lines);

    // Ends what the link waits for, for good: a connection wait in progress
    // (its loader is ended), a send and the read loop of the conversation.
    // Runs as the program quits, so that the process does not wait for them.
    static void Shutdown();

    // The loader's executable: the base folder, then pml/palewireModLoader.exe.
    static QString LoaderPath();

    static PipeServerOptions& Options();

private:
    static void ReceiveLoop(const std::shared_ptr<Platform::NamedPipeServer>& pipe);
    static void AppendToMainWindowLog(const QStringList& lines);
    static QString Send(Platform::NamedPipeServer& pipe, LineWriter& writer, const QString& message);
    static void ShutdownAtQuit();

    static std::shared_ptr<Platform::NamedPipeServer> pipeServer;
    static std::shared_ptr<LineWriter> pipeWriter;
    // The conversation the UI thread knows of, for Shutdown; only that thread
    // touches it.
    static std::weak_ptr<Platform::NamedPipeServer> conversation;
    static std::atomic<bool> quitting;
};

}
