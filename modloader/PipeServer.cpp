#include "modloader/PipeServer.h"

#include "modloader/LineReader.h"
#include "modloader/LineWriter.h"
#include "modloader/Logging.h"
#include "platform/NamedPipe.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"

#include "modloader/LogAppender.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace PMLCommunicate {

const QString PipeServer::PipeName = QStringLiteral("ZEMClient_PML_Pipe");

std::shared_ptr<Platform::NamedPipeServer> PipeServer::pipeServer;
std::shared_ptr<LineWriter> PipeServer::pipeWriter;
std::weak_ptr<Platform::NamedPipeServer> PipeServer::conversation;
std::atomic<bool> PipeServer::quitting = false;

namespace {

    std::filesystem::path ToPath(const QString& text)
    {
        return std::filesystem::path(text.toStdU16String());
    }

    QString FromLocal(const char* text)
    {
        return QString::fromLocal8Bit(text);
    }

    QString SecondsText(std::chrono::milliseconds bound)
    {
        return QString::number(double(bound.count()) / 1000.0);
    }

    // Writes the line and waits until the loader has read it, both before the
    // deadline that the whole send shares.
    void SendLine(LineWriter& writer, Platform::NamedPipeServer& pipe, const QString& line, std::chrono::steady_clock::time_point deadline,
        std::chrono::milliseconds bound)
    {
        const auto left = [deadline] {
            return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                std::chrono::milliseconds(0));
        };
        if (!writer.WriteLine(line, left()) || !pipe.WaitUntilRead(left()))
            throw std::runtime_error("The mod loader did not read the line within " + SecondsText(bound).toStdString() + " s");
    }

    // Lines handed to the log in one post; the log itself spreads what comes
    // over as many frames as it needs.
    constexpr qsizetype LinesPerPost = 2048;

    // A loader that did not connect would otherwise run on unseen, its window
    // hidden, one more with every attempt.
    void EndLoader(Platform::ChildProcess& loader)
    {
        try {
            loader.Terminate();
        } catch (const std::system_error& error) {
            qCWarning(lcModLoader) << "The mod loader that did not connect could not be ended:" << error.what();
        }
    }

}

PipeServerOptions& PipeServer::Options()
{
    static PipeServerOptions options;
    return options;
}

QString PipeServer::LoaderPath()
{
    // The base folder text ends in a separator and the rest begins with one;
    // the system reads the doubled separator as one.
    QString base = Options().BaseDirectory.value_or(QCoreApplication::applicationDirPath());
    base = QDir::toNativeSeparators(base);
    if (!base.endsWith(QDir::separator()))
        base += QDir::separator();
    return base + QDir::separator() + u"pml" + QDir::separator() + u"palewireModLoader.exe";
}

bool PipeServer::Init()
{
    ShutdownAtQuit();
    if (quitting)
        return false;
    const PipeServerOptions options = Options();
    Platform::ProcessStart start;
    start.Program = ToPath(LoaderPath());

    // A conversation that has ended has given its name free; dropping it first
    // lets the new pipe take the name also where the system frees it only
    // when the last handle goes. The read loop may still hold a copy, so it is
    // closed, not only let go.
    if (pipeServer && !pipeServer->IsConnected()) {
        pipeServer->Close();
        pipeWriter.reset();
        pipeServer.reset();
    }
    std::shared_ptr<Platform::NamedPipeServer> pipe;
    try {
        pipe = Platform::NamedPipeServer::Create(PipeName.toStdString());
    } catch (const std::system_error& error) {
        // Only a pipe that an earlier conversation holds is the caller's to
        // report; any other reason is this attempt's own failure.
        if (Platform::PipeIsHeld(error))
            throw;
        Log(u"[ZEMC IPC] Init Error: " + FromLocal(error.what()));
        return false;
    }
    pipeServer = pipe;

    start.Arguments = { PipeName.toStdString() };
    start.Hidden = true;
    std::optional<Platform::ChildProcess> loader;
    try {
        loader.emplace(Platform::ChildProcess::Start(start));
    } catch (const std::system_error& error) {
        // The caller logs its own guidance; the pipe must not keep the name
        // from the next attempt.
        qCInfo(lcModLoader) << "The mod loader did not start:" << error.what();
        pipe->Close();
        return false;
    }

    try {
        // The loader may leave the connecting to a process of its own; any
        // other local program is refused.
        const std::uint32_t loaderId = loader->Id();
        const Platform::PipeWait outcome = pipe->WaitForClient(
            options.ConnectWait, [loaderId](std::uint32_t peer) { return Platform::IsProcessInTree(peer, loaderId); },
            [&loader] { return quitting || loader->HasExited(); });
        if (outcome == Platform::PipeWait::Stopped && quitting)
            throw std::runtime_error("The client is closing");
        if (outcome == Platform::PipeWait::Stopped)
            throw std::runtime_error("The mod loader exited without connecting");
        if (outcome == Platform::PipeWait::TimedOut) {
            throw std::runtime_error("The mod loader did not connect within " + SecondsText(options.ConnectWait).toStdString() + " s");
        }
        pipeWriter = std::make_shared<LineWriter>(pipe);
    } catch (const std::exception& error) {
        Log(u"[ZEMC IPC] Init Error: " + FromLocal(error.what()));
        pipe->Close();
        EndLoader(*loader);
        return false;
    }
    return true;
}

QString PipeServer::SendMsg(const QString& message)
{
    if (!pipeServer || !pipeWriter)
        return QStringLiteral("[ZEMC IPC] Pipe not initialized");
    return Send(*pipeServer, *pipeWriter, message);
}

QFuture<QString> PipeServer::SendMsgAsync(const QString& message)
{
    if (!pipeServer || !pipeWriter)
        return QtFuture::makeReadyFuture(QStringLiteral("[ZEMC IPC] Pipe not initialized"));
    conversation = pipeServer;
    return QtConcurrent::run([pipe = pipeServer, writer = pipeWriter, message] { return Send(*pipe, *writer, message); });
}

QString PipeServer::Send(Platform::NamedPipeServer& pipe, LineWriter& writer, const QString& message)
{
    // One bound for both lines, so that a loader that stops reading holds the
    // send no longer than that.
    const std::chrono::milliseconds bound = Options().DrainWait;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    try {
        SendLine(writer, pipe, QStringLiteral("SYNC"), deadline, bound);
        SendLine(writer, pipe, message, deadline, bound);
    } catch (const std::exception& error) {
        // Every failure of the conversation, also a send after it ended, is
        // a status for the caller, never a failure that leaves this call.
        const QString status = u"[ZEMC IPC] Error: " + FromLocal(error.what());
        std::fputs((status + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
        return status;
    }
    return QStringLiteral("[ZEMC IPC] OK");
}

void PipeServer::ReceiveClientMsg()
{
    std::shared_ptr<Platform::NamedPipeServer> pipe = pipeServer;
    if (!pipe)
        return;
    conversation = pipe;
    QThreadPool::globalInstance()->start([pipe] { ReceiveLoop(pipe); });
}

void PipeServer::Shutdown()
{
    quitting = true;
    if (const std::shared_ptr<Platform::NamedPipeServer> open = conversation.lock())
        open->Close();
}

void PipeServer::ShutdownAtQuit()
{
    // The pool waits for its tasks when the program ends; ending the link at
    // quit lets each of them return at once.
    static std::atomic<bool> hooked = false;
    QCoreApplication* application = QCoreApplication::instance();
    if (application && !hooked.exchange(true))
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, &PipeServer::Shutdown);
}

void PipeServer::ReceiveLoop(const std::shared_ptr<Platform::NamedPipeServer>& pipe)
{
    try {
        LineReader reader([&pipe](char* buffer, std::size_t size) { return pipe->Read(buffer, size); });
        QStringList shown;
        while (pipe->IsConnected()) {
            // Waits for one line, then takes the lines that have come with it,
            // so that a flood goes to the log in few posts.
            std::optional<QString> line = reader.ReadLine();
            // A reader that has ended gives nothing more, whatever the pipe says.
            if (!line)
                break;
            do {
                if (*line == u"PATCH_COMPLETE")
                    shown.append(QStringLiteral("[Client] Patch complete"));
                else if (!line->isEmpty())
                    shown.append(*line);
            } while (shown.size() < LinesPerPost && (line = reader.ReadBufferedLine()));
            if (!shown.isEmpty())
                Log(std::exchange(shown, {}));
        }
    } catch (const std::exception& error) {
        Log(u"[ZEMC IPC] Client disconnected: " + FromLocal(error.what()));
    }
    pipe->Close();
}

void PipeServer::Log(const QString& text)
{
    Log(QStringList { text });
}

void PipeServer::Log(const QStringList& lines)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [lines] { AppendToMainWindowLog(lines); }, Qt::QueuedConnection);
}

void PipeServer::AppendToMainWindowLog(const QStringList& lines)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QWidget* mainWindow = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"MainWindow") {
            mainWindow = widget;
            break;
        }
    }
    if (!mainWindow)
        return;
    auto* logText = mainWindow->findChild<QTextDocument*>(QStringLiteral("LogText"));
    if (!logText)
        return;
    LogAppender::Of(*logText).Append(lines, mainWindow->findChild<QPlainTextEdit*>(QStringLiteral("LogScrollViewer")));
}

}
