// The physics world of start-up: gravity, the joints' CFM, the contact group, and ODE's
// own messages in the log.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "platform/log.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "temp_dir.h"

namespace {

TEST(PhysicsWorld, OpensWithGravityAndOneContactGroupAndCloses)
{
    ASSERT_EQ(startup_physics_open(), 1);
    ASSERT_NE(g_ode_world, nullptr);
    ASSERT_NE(g_contact_group, nullptr);
    dVector3 g;
    dWorldGetGravity(g_ode_world, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], -32);
    EXPECT_EQ(g[2], 0);
    EXPECT_DOUBLE_EQ(dWorldGetCFM(g_ode_world), 1e-5);
    EXPECT_EQ(startup_physics_open(), 1);  // a second open keeps the world
    startup_physics_close();
    EXPECT_EQ(g_ode_world, nullptr);
    EXPECT_EQ(g_contact_group, nullptr);
    startup_physics_close();
}

TEST(PhysicsWorld, OdeMessagesGoToTheLog)
{
    TempDir tmp;
    std::string log = tmp.file("log.txt");
    setenv("VELK_LOGFILE", log.c_str(), 1);
    ASSERT_EQ(startup_physics_open(), 1);
    dMessage(7, "joint %d is odd", 3);
    velk_log_close();
    EXPECT_NE(read_whole_file(log).find("ODE message 7: joint 3 is odd"), std::string::npos);
    startup_physics_close();
}

}  // namespace
