/*
 * Each test gets its own TestInstallation, a random 32-byte key and a test service serving a
 * "served" folder inside that installation. The window is built lazily by Build or Open and is
 * driven through named child widgets, real mouse clicks and message-dialog buttons. IsIdle is the
 * readiness signal: both the refresh button and the target box must be enabled. Objects start in
 * the order service, then window, and TearDown undoes them in reverse after dismissing dialogs and
 * waiting for idle. Recorded requests, including their opened plaintext, are read back from the
 * service for assertions.
 */
#pragma once

#include "TestInstallation.h"

#include "ShippedTheme.h"
#include "ZemTestService.h"
#include "views/main/FileListModel.h"
#include "views/main/MainWindow.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/MessageDialog.h"
#include "views/widgets/WrappingText.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The real main window of an installation in temporary folders, against the
// test service on loopback with a fresh key. Tests script the service before
// they open the window, since opening it starts the service check.
class ServiceWindowFixture : public ::testing::Test {
protected:
    // This is static per suite, and ApplyShippedThemeOnce also guards itself, so the fonts and
    // scheme are applied once per test program.
    static void SetUpTestSuite() { ApplyShippedThemeOnce(); }

    void SetUp() override
    {
        // A fatal failure here ends SetUp, so no service is started for an invalid installation.
        ASSERT_TRUE(installation.IsValid());
        // Thirty-two random bytes from the system generator; their base64 text goes to both the
        // service and the window environment, so both sides share the key.
        QByteArray key(32, '\0');
        QRandomGenerator::system()->generate(key.begin(), key.end());
        keyBase64 = QString::fromLatin1(key.toBase64());
        // The served folder must exist before the service is created, since the service is given
        // its path.
        QDir().mkpath(Served(QString()));
        service = std::make_unique<ZemTest::ZemTestService>(Served(QString()).toStdString(), keyBase64.toStdString());
        service->Start();
    }

    void TearDown() override
    {
        // Commands still running would resume into a window that is gone.
        if (window) {
            // At most 10 rounds. Each round rejects any visible dialog and then waits up to 5 s
            // for idle, and the loop stops as soon as there is no dialog and the window is idle.
            for (int i = 0; i < 10 && (OpenDialog() || !IsIdle()); ++i) {
                if (MessageDialog* dialog = OpenDialog())
                    dialog->reject();
                if (!QTest::qWaitFor([&] { return IsIdle(); }, 5000))
                    ADD_FAILURE() << "a command was still running at the end of the test";
            }
        }
        // The window goes first, then pending events are handled, then the service stops: the
        // reverse of the order they were set up in.
        window.reset();
        QApplication::processEvents();
        service->Stop();
    }

    using MainWindow = ZEMClient::Views::MainWindow;
    using MessageDialog = ZEMClient::Views::MessageDialog;
    using FileItemViewModel = ZEMClient::Views::FileItemViewModel;

    QString BaseUrl() const { return QString::fromStdString(service->BaseUrl()); }
    ZEMClient::Views::MainWindowEnvironment Environment() const { return installation.Environment(BaseUrl(), keyBase64); }

    // A path inside the folder the service serves.
    QString Served(const QString& relative) const { return installation.Path(QStringLiteral("served/") + relative); }
    void ServeFile(const QString& relative, const QByteArray& bytes = "x") const { TestInstallation::Write(Served(relative), bytes); }
    void ServeFolder(const QString& relative) const { QDir().mkpath(Served(relative)); }

    // Each call queues one reply on the service, so a test scripts its replies before Open starts
    // the service check.
    void Script(int status, const std::string& body)
    {
        ZemTest::ScriptedReply reply;
        reply.Status = status;
        reply.Body = body;
        service->Script(std::move(reply));
    }

    // Builds the window; Open() shows it, which starts the service check.
    void Build(const ZEMClient::Views::MainWindowEnvironment& environment) { window = std::make_unique<MainWindow>(environment); }
    void Build() { Build(Environment()); }
    void Open()
    {
        // A test that built the window with its own environment keeps that window; otherwise the
        // default environment is used.
        if (!window)
            Build();
        window->show();
        // A failed ASSERT inside this helper returns only from the helper, not from the calling
        // test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Opens the window and waits for its start-up check to end.
    void OpenAndSettle()
    {
        Open();
        ASSERT_TRUE(WaitIdle());
    }

    template <typename T> T* Child(const char* name) const { return NamedChild<T>(*window, name); }

    // Not busy: the service commands are enabled again.
    bool IsIdle() const { return Child<QPushButton>("RefreshListButton")->isEnabled() && Child<QComboBox>("TargetBox")->isEnabled(); }
    bool WaitIdle(int milliseconds = 8000) const
    {
        // qWaitFor keeps processing events while it polls, so the window's commands can finish
        // during the wait.
        return QTest::qWaitFor([&] { return IsIdle(); }, milliseconds);
    }

    static MessageDialog* OpenDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<MessageDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    static MessageDialog* WaitDialog()
    {
        MessageDialog* dialog = nullptr;
        // The assignment inside the predicate keeps the dialog that was found. After 8 s without
        // one, the result is null.
        if (!QTest::qWaitFor([&] { return (dialog = OpenDialog()) != nullptr; }, 8000))
            return nullptr;
        return dialog;
    }
    // Answers the dialog through its own button.
    static void Press(MessageDialog* dialog, const QString& caption)
    {
        // The first button whose text equals the caption exactly is clicked through a real mouse
        // event, as a user would click it.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        // A missing button records a failure and returns without throwing, so the test carries on.
        ADD_FAILURE() << "no button " << caption.toStdString();
    }

    void Click(const char* button) const { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }

    QListView* Files() const { return Child<QListView>("FilesList"); }
    // qobject_cast gives null if the list's model is not a FileListModel.
    ZEMClient::Views::FileListModel* Rows() const { return qobject_cast<ZEMClient::Views::FileListModel*>(Files()->model()); }
    QStringList RowNames() const
    {
        QStringList names;
        for (int row = 0; row < Rows()->Count(); ++row)
            names.append(Rows()->At(row)->Name);
        return names;
    }
    // The result is -1 for an absent name; with duplicate names, the first row wins.
    int RowOf(const QString& name) const { return int(RowNames().indexOf(name)); }
    void Select(const QString& name) const
    {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        // The click lands at the centre of the row's rectangle in viewport coordinates, where the
        // view's own mouse handling selects it.
        const QRect rect = Files()->visualRect(Rows()->index(row));
        QTest::mouseClick(Files()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Double-clicks the row as the user does: press, release, then the double click.
    void DoubleTap(const QString& name) const
    {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        const QRect rect = Files()->visualRect(Rows()->index(row));
        QTest::mouseClick(Files()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(Files()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QString Text(const char* label) const
    {
        // The name is looked up as an ElidedLabel, then a WrappingText, then a QLabel, and the
        // text of the first match is returned.
        if (auto* elided = window->findChild<ZEMClient::Views::ElidedLabel*>(QString::fromLatin1(label)))
            return elided->text();
        if (auto* wrapping = window->findChild<ZEMClient::Views::WrappingText*>(QString::fromLatin1(label)))
            return wrapping->text();
        return Child<QLabel>(label)->text();
    }

    // The service's list as it stands at the time of the call; requests that arrive later are not
    // included.
    std::vector<ZemTest::RecordedRequest> Requests() const { return service->Requests(); }
    QStringList RequestPaths() const
    {
        QStringList paths;
        for (const auto& request : Requests())
            paths.append(QString::fromStdString(request.Path));
        return paths;
    }
    // A member of the n-th request's opened record.
    QJsonValue RequestMember(std::size_t n, const char* member) const
    {
        const auto requests = Requests();
        // An index out of range or a request with no plaintext gives Undefined. A body that is not
        // a JSON object yields an empty object, so a missing member gives Undefined too; for
        // example, RequestMember(0, "x") with no requests is Undefined.
        if (n >= requests.size() || !requests[n].Plaintext)
            return QJsonValue::Undefined;
        return QJsonDocument::fromJson(QByteArray::fromStdString(*requests[n].Plaintext)).object().value(QLatin1String(member));
    }

    QStringList Log() const { return LogMessages(*window); }

    // Members are destroyed in reverse order, so the temporary installation outlives both the
    // window and the service.
    TestInstallation installation;
    QString keyBase64;
    std::unique_ptr<ZemTest::ZemTestService> service;
    std::unique_ptr<MainWindow> window;
};
