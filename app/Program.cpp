#include "app/Program.h"

#include "app/App.h"
#include "app/Theme.h"
#include "platform/Allocator.h"
#include "views/main/MainWindowEnvironment.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <cstdio>

namespace ZEMClient {

namespace {

    // Qt's own diagnostics and ours go to stderr on every system, also from a
    // Windows GUI program, where Qt would otherwise send them to the debugger.
    void WriteToStderr(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
    }

    // Qt takes options such as -style or -platform from its argument list. The
    // program takes none, so Qt is given its name alone and start-up is the
    // same whatever the command line holds.
    int argumentCount = 1;
    char programName[] = "ZEMClient";
    char* arguments[] = { programName, nullptr };

}

std::unique_ptr<App> Program::BuildApp()
{
    Platform::MapLargeBlocks();
    qInstallMessageHandler(WriteToStderr);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*.debug=false\nqt.*.info=false"));
    auto app = std::make_unique<App>(argumentCount, arguments);
    Theme::RegisterBundledFonts();
    return app;
}

int Program::Main()
{
    const std::unique_ptr<App> app = BuildApp();
    app->Initialize();
    // The one place that reads the installation: its folders, version and deployment settings.
    const Views::MainWindowEnvironment environment = Views::MainWindowEnvironment::FromSystem();
    QMetaObject::invokeMethod(
        app.get(), [&app, &environment] { app->OnFrameworkInitializationCompleted(environment); }, Qt::QueuedConnection);
    return App::exec();
}

}
