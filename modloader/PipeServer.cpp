#include "modloader/PipeServer.h"

#include "modloader/LineReader.h"
#include "modloader/LineWriter.h"
#include "modloader/Logging.h"
#include "platform/NamedPipe.h"
#include "platform/Process.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QTime>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace PMLCommunicate {

const QString PipeServer::PipeName = QStringLiteral("ZEMClient_PML_Pipe");

std::shared_ptr<Platform::NamedPipeServer> PipeServer::pipeServer;
std::shared_ptr<LineWriter> PipeServer::pipeWriter;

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

    // Writes the line and waits until the loader has read it, each step within
    // the bound.
    void SendLine(LineWriter& writer, Platform::NamedPipeServer& pipe, const QString& line, std::chrono::milliseconds bound)
    {
        if (!writer.WriteLine(line, bound) || !pipe.WaitUntilRead(bound))
            throw std::runtime_error("The mod loader did not read the line within " + SecondsText(bound).toStdString() + " s");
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
    const PipeServerOptions options = Options();
    Platform::ProcessStart start;
    start.Program = ToPath(LoaderPath());

    // A conversation that has ended has given its name free; dropping it first
    // lets the new pipe take the name also where the system frees it only
    // when the last handle goes.
    if (pipeServer && !pipeServer->IsConnected()) {
        pipeWriter.reset();
        pipeServer.reset();
    }
    std::shared_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(PipeName.toStdString());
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
        const std::uint32_t loaderId = loader->Id();
        const Platform::PipeWait outcome = pipe->WaitForClient(
            options.ConnectWait, [loaderId](std::uint32_t peer) { return peer == loaderId; }, [&loader] { return loader->HasExited(); });
        if (outcome == Platform::PipeWait::Stopped)
            throw std::runtime_error("The mod loader exited without connecting");
        if (outcome == Platform::PipeWait::TimedOut) {
            throw std::runtime_error("The mod loader did not connect within " + SecondsText(options.ConnectWait).toStdString() + " s");
        }
        pipeWriter = std::make_shared<LineWriter>(pipe);
    } catch (const std::exception& error) {
        Log(u"[ZEMC IPC] Init Error: " + FromLocal(error.what()));
        pipe->Close();
        return false;
    }
    return true;
}

QString PipeServer::SendMsg(const QString& message)
{
    if (!pipeServer || !pipeWriter)
        return QStringLiteral("[ZEMC IPC] Pipe not initialized");
    const std::chrono::milliseconds bound = Options().DrainWait;
    try {
        SendLine(*pipeWriter, *pipeServer, QStringLiteral("SYNC"), bound);
        SendLine(*pipeWriter, *pipeServer, message, bound);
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
    // The pool waits for its tasks when the program ends; ending the
    // conversation then lets the loop's pending read return.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [conversation = std::weak_ptr(pipe)] {
            if (const std::shared_ptr<Platform::NamedPipeServer> open = conversation.lock())
                open->Close();
        });
    }
    QThreadPool::globalInstance()->start([pipe] { ReceiveLoop(pipe); });
}

void PipeServer::ReceiveLoop(const std::shared_ptr<Platform::NamedPipeServer>& pipe)
{
    try {
        LineReader reader([&pipe](char* buffer, std::size_t size) { return pipe->Read(buffer, size); });
        while (pipe->IsConnected()) {
            const std::optional<QString> line = reader.ReadLine();
            if (!line || line->isEmpty())
                continue;
            if (*line == u"PATCH_COMPLETE")
                Log(QStringLiteral("[Client] Patch complete"));
            else
                Log(*line);
        }
    } catch (const std::exception& error) {
        Log(u"[ZEMC IPC] Client disconnected: " + FromLocal(error.what()));
    }
    pipe->Close();
}

void PipeServer::Log(const QString& text)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [text] { AppendToMainWindowLog(text); }, Qt::QueuedConnection);
}

void PipeServer::AppendToMainWindowLog(const QString& text)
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
    QTextCursor end(logText);
    end.movePosition(QTextCursor::End);
    end.insertText(u'[' + QTime::currentTime().toString(u"HH:mm:ss") + u"] " + text + u"\r\n");
    if (auto* scrollViewer = mainWindow->findChild<QPlainTextEdit*>(QStringLiteral("LogScrollViewer"))) {
        QScrollBar* scroll = scrollViewer->verticalScrollBar();
        scroll->setValue(scroll->maximum());
    }
}

}
