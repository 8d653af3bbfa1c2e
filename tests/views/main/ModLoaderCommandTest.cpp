#include "GameFolderFixture.h"
#include "modloader/LineReader.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Asks the widget for a frame every 16 ms and notes the longest time between
// two frames it painted: how long the window stopped answering.
class FrameWatch final : public QObject {
public:
    explicit FrameWatch(QWidget& widget)
        : m_widget(widget)
    {
        widget.installEventFilter(this);
        QObject::connect(&m_ticker, &QTimer::timeout, &widget, [&widget] { widget.update(); });
        m_ticker.start(16);
        m_sincePaint.start();
    }
    ~FrameWatch() override { m_widget.removeEventFilter(this); }

    qint64 LongestMilliseconds() const { return std::max(m_longest, m_sincePaint.elapsed()); }
    int Frames() const { return m_frames; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_widget && event->type() == QEvent::Paint) {
            m_longest = std::max(m_longest, m_sincePaint.restart());
            ++m_frames;
        }
        return false;
    }

private:
    QWidget& m_widget;
    QTimer m_ticker;
    QElapsedTimer m_sincePaint;
    qint64 m_longest = 0;
    int m_frames = 0;
};

class ModLoaderCommandTest : public GameFolderFixture {
protected:
    // A loader that reads whatever it is sent until the client ends.
    static QString ReadsEverything() { return u"connect\nexpect SYNC\nreadall\n"_s; }
};

enum class Copy { Steam, Offline };
enum class Steam { Missing, WithoutGame, WithGame };

struct MessageCase {
    const char* name;
    Copy copy;
    Steam steam;
    // The folder text the message carries before its final backslash; $G the
    // Steam game folder, $O the offline folder as picked.
    QString folder;
};

void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.name;
}

class GamePathMessages : public ModLoaderCommandTest, public ::testing::WithParamInterface<MessageCase> { };

// The loader gets "SYNC", then the command word, the folder of the copy in use
// and one backslash; its lines reach the run log.
TEST_P(GamePathMessages, TheLoaderIsToldTheGameFolderAndItsReportReachesTheLog)
{
    const MessageCase& c = GetParam();
    if (c.steam != Steam::Missing)
        InstallSteam(c.steam == Steam::WithGame);
    const QString offline = MakeFolder(u"Games/离线 pw"_s);
    SaveFolder(offline + u'\\');
    QString folder = c.folder;
    folder.replace(u"$G"_s, GameIn(SteamFolder())).replace(u"$O"_s, offline);
    const QString message = u"_zemcmsg_gamepath "_s + folder + u'\\';
    InstallLoader(u"connect\nexpect SYNC\nexpect "_s + message + u"\nwrite 正在安装 模组\\r\\n\nwrite PATCH_COMPLETE\\r\\n\nclose\n"_s);
    Start();
    if (c.copy == Copy::Offline) {
        Click("SwitchGameVersion");
        ASSERT_TRUE(CloseDialog());
    }
    const qsizetype before = Log().size();

    PressLaunch();
    ASSERT_TRUE(LogHas(u"[Client] Patch complete"_s)) << Log().join(u'|').toStdString();
    EXPECT_EQ(Log().mid(before), Launched + QStringList({ u"正在安装 模组"_s, u"[Client] Patch complete"_s }));
    EXPECT_EQ(LoaderRecord().mid(0, 2), (QStringList { u"argument: ZEMClient_PML_Pipe"_s, u"connected"_s }));
    EXPECT_TRUE(LoaderRecord().contains(u"line: "_s + message)) << LoaderRecord().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, GamePathMessages,
    ::testing::Values(MessageCase { "steam_folder_with_one_backslash", Copy::Steam, Steam::WithGame, u"$G"_s },
        MessageCase { "offline_folder_with_two", Copy::Offline, Steam::WithGame, u"$O\\"_s },
        MessageCase { "steam_not_installed", Copy::Steam, Steam::Missing, u"empty"_s },
        MessageCase { "game_in_no_library", Copy::Steam, Steam::WithoutGame, QString() }));

struct FailedHandOver {
    const char* name;
    // $R: a file the loader waits for before it goes.
    QString script;
};

void PrintTo(const FailedHandOver& c, std::ostream* out)
{
    *out << c.name;
}

class FailedHandOvers : public ModLoaderCommandTest, public ::testing::WithParamInterface<FailedHandOver> { };

// The user is not told to wait for an install that cannot come: the send's
// status takes the place of the waiting line.
TEST_P(FailedHandOvers, TheRunLogSaysTheSendFailedInsteadOfAskingToWait)
{
    InstallSteam(true);
    const QString release = installation.Path(u"release now"_s);
    QString script = GetParam().script;
    InstallLoader(script.replace(u"$R"_s, release));
    PMLCommunicate::PipeServer::Options().DrainWait = 1s;
    Start();
    const qsizetype before = Log().size();

    PressLaunch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().size() >= before + 3; }, Bound)) << Log().join(u'|').toStdString();
    const QStringList log = Log().mid(before);
    EXPECT_EQ(log.mid(0, 2), Launched.mid(0, 2));
    EXPECT_TRUE(log.at(2).startsWith(u"[ZEMC IPC] Error: "_s)) << log.join(u'|').toStdString();
    TestInstallation::Write(release, "go");
    ASSERT_TRUE(WaitPipeFree());
    Settle();
    EXPECT_FALSE(Log().contains(Launched.last())) << Log().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedHandOvers,
    ::testing::Values(
        FailedHandOver { "closes_at_once", u"connect\nclose\n"_s }, FailedHandOver { "never_reads", u"connect\nwaitfile $R\n"_s }));

TEST_F(ModLoaderCommandTest, TheWindowKeepsPaintingWhileTheLoaderIsSlowToRead)
{
    InstallSteam(true);
    const QString message = u"_zemcmsg_gamepath "_s + GameIn(SteamFolder()) + u'\\';
    InstallLoader(u"connect\npause 2500\nexpect SYNC\nexpect "_s + message + u"\nclose\n"_s);
    Start();
    PressLaunch();
    ASSERT_TRUE(LogHas(Launched.at(1)));
    const FrameWatch frames(*window);

    ASSERT_TRUE(LogHas(Launched.last())) << Log().join(u'|').toStdString();
    // The waiting line comes only once the loader has read both lines.
    EXPECT_TRUE(LoaderRecord().contains(u"line: "_s + message)) << LoaderRecord().join(u'|').toStdString();
    EXPECT_GT(frames.Frames(), 10);
    EXPECT_LT(frames.LongestMilliseconds(), 1000);
}

TEST_F(ModLoaderCommandTest, AFloodOfLinesAndAnEndlessLineLeaveTheWindowAnswering)
{
    InstallSteam(true);
    const QString message = u"_zemcmsg_gamepath "_s + GameIn(SteamFolder()) + u'\\';
    constexpr int Flood = 200'000;
    InstallLoader(u"connect\nexpect SYNC\nexpect "_s + message + u"\nrepeat "_s + QString::number(Flood)
        + u" 第 n 行 of the flood\\r\\n\nrepeat 1048576 x\nwrite \\r\\nPATCH_COMPLETE\\r\\n\nclose\n"_s);
    Start();
    const FrameWatch frames(*window);

    // Only the last line is looked at while the flood comes: reading the
    // whole log would itself hold up the window.
    const auto* text = Child<QTextDocument>("LogText");
    const auto lastLine = [text] { return text->findBlockByNumber(text->blockCount() - 2).text(); };
    PressLaunch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastLine().endsWith(u"] [Client] Patch complete"_s); }, 240'000)) << lastLine().toStdString();
    // Taken before the log is read back, which takes its own time.
    const qint64 longest = frames.LongestMilliseconds();
    const QStringList log = Log();
    EXPECT_EQ(log.count(u"第 n 行 of the flood"_s), Flood);
    // The endless line keeps its start, and the cut is marked.
    EXPECT_EQ(log.count(QString(PMLCommunicate::LineReader::MaxLineLength, u'x') + u'…'), 1);
    // The window painted all through the flood. What stalls remain come from
    // the log's own storage growing and from laying out the cut line (a
    // quarter of a second here in this sanitized build, and more than a
    // second on two busy cores); one append of the whole flood, or of the
    // endless line, held it for minutes.
    EXPECT_GT(frames.Frames(), 50);
    EXPECT_LT(longest, 5000);
    std::printf("frames painted: %d, longest stall: %lld ms\n", frames.Frames(), static_cast<long long>(longest));
}

TEST_F(ModLoaderCommandTest, TheMessageCarriesTheCopyInUseWhenTheLoaderConnects)
{
    InstallSteam(true);
    const QString offline = MakeFolder(u"离线 游戏"_s);
    SaveFolder(offline + u'\\');
    const QString gate = installation.Path(u"connect now"_s);
    const QString message = u"_zemcmsg_gamepath "_s + offline + u"\\\\"_s;
    InstallLoader(u"waitfile "_s + gate + u"\nconnect\nexpect SYNC\nexpect "_s + message + u"\nclose\n"_s);
    Start();

    PressLaunch();
    ASSERT_TRUE(LoaderRecordHas(u"argument: ZEMClient_PML_Pipe"_s));
    Click("SwitchGameVersion");
    ASSERT_TRUE(CloseDialog());
    TestInstallation::Write(gate, "go");
    EXPECT_TRUE(LoaderRecordHas(u"line: "_s + message)) << LoaderRecord().join(u'|').toStdString();
    EXPECT_TRUE(LogHas(Launched.last()));
}

TEST_F(ModLoaderCommandTest, WhileTheGameRunsTheCommandRefusesAndStartsNoLoader)
{
    InstallSteam(true);
    InstallLoader(ReadsEverything());
    Start();
    StartGame();
    ASSERT_TRUE(ZEMClient::Views::IsGameRunning());
    const qsizetype before = Log().size();

    PressLaunch();
    EXPECT_EQ(CloseDialog(), (Shown { u"错误"_s, GameRunningRefusal, HeightByWidth(150, 400) }));
    Settle();
    EXPECT_EQ(Log().size(), before);
    EXPECT_FALSE(QFileInfo::exists(LoaderRecordPath()));
}

TEST_F(ModLoaderCommandTest, ALoaderThatIsMissingOrDoesNotConnectEndsWithTheGuidanceLine)
{
    InstallSteam(true);
    Start();
    const qsizetype before = Log().size();
    // No pml folder at all.
    PressLaunch();
    ASSERT_TRUE(LogHas(NotConnected));
    EXPECT_EQ(Log().mid(before), QStringList { NotConnected });

    // A loader that ends without connecting; the pipe's own line comes first.
    InstallLoader(u"exit 1\n"_s);
    PressLaunch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().count(NotConnected) == 2; }, Bound));
    const QStringList after = Log().mid(before + 1);
    ASSERT_EQ(after.size(), 2) << after.join(u'|').toStdString();
    EXPECT_TRUE(after.first().startsWith(u"[ZEMC IPC] Init Error: "_s));
    EXPECT_EQ(after.last(), NotConnected);
}

TEST_F(ModLoaderCommandTest, APressWhileTheEarlierLoaderConnectsOrTalksStartsNothing)
{
    InstallSteam(true);
    const QString gate = installation.Path(u"connect now"_s);
    const QString done = installation.Path(u"finish now"_s);
    const QString message = u"_zemcmsg_gamepath "_s + GameIn(SteamFolder()) + u'\\';
    InstallLoader(u"waitfile "_s + gate + u"\nconnect\nexpect SYNC\nexpect "_s + message + u"\nwaitfile "_s + done + u"\nclose\n"_s);
    Start();
    const qsizetype before = Log().size();

    PressLaunch();
    ASSERT_TRUE(LoaderRecordHas(u"argument: ZEMClient_PML_Pipe"_s));
    // Connecting: this window's own attempt is still out.
    PressLaunch();
    ASSERT_TRUE(LogHas(AlreadyRunning));
    TestInstallation::Write(gate, "go");
    ASSERT_TRUE(LogHas(Launched.last()));

    // Connected and talking: the pipe is still held by that conversation.
    PressLaunch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().count(AlreadyRunning) == 2; }, Bound)) << Log().join(u'|').toStdString();
    EXPECT_EQ(Log().mid(before), QStringList({ AlreadyRunning }) + Launched + QStringList({ AlreadyRunning }));
    EXPECT_EQ(LoaderRecord().count(u"argument: ZEMClient_PML_Pipe"_s), 1) << LoaderRecord().join(u'|').toStdString();

    // Once that loader has closed its end, a press starts a new one.
    TestInstallation::Write(done, "go");
    ASSERT_TRUE(WaitPipeFree());
    PressLaunch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().count(Launched.last()) == 2; }, Bound)) << Log().join(u'|').toStdString();
    EXPECT_EQ(LoaderRecord().count(u"argument: ZEMClient_PML_Pipe"_s), 2) << LoaderRecord().join(u'|').toStdString();
}

TEST_F(ModLoaderCommandTest, AFailedSteamLookupAfterTheConnectionIsReportedAndTheWindowGoesOn)
{
    InstallSteam(true);
    WriteLibraryFolders("\"libraryfolders\"\n{\n\t\"0\"\n");
    // The loader waits for nothing: it ends after connecting, which frees the pipe.
    InstallLoader(u"connect\npause 200\nclose\n"_s);
    Start();
    const qsizetype before = Log().size();

    PressLaunch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().size() >= before + 3; }, Bound));
    const QStringList log = Log().mid(before);
    EXPECT_EQ(log.mid(0, 2), Launched.mid(0, 2));
    EXPECT_TRUE(log.at(2).startsWith(u"未处理的错误："_s)) << log.join(u'|').toStdString();
    Settle();
    EXPECT_FALSE(Log().contains(Launched.last()));
    EXPECT_EQ(OpenDialog(), nullptr);
}

}
