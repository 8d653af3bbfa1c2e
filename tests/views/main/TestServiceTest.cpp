#include "ZemTestService.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

// A second service on a port that one already serves must fail to start,
// not serve beside it and take part of its connections.
TEST(TestService, BindsItsPortExclusively)
{
    const QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string key = QByteArray(32, '\x01').toBase64().toStdString();
    ZemTest::ZemTestService first(root.path().toStdString(), key);
    const int port = first.Start();
    ASSERT_GT(port, 0);

    ZemTest::ZemTestService second(root.path().toStdString(), key);
    EXPECT_THROW(second.Start(port), std::runtime_error);

    // Once the first is gone, the port can be bound again at once.
    first.Stop();
    ZemTest::ZemTestService third(root.path().toStdString(), key);
    EXPECT_EQ(third.Start(port), port);
    third.Stop();
}
