// The input stand-in: the buffered mouse's acquire rules, its full buffer and its
// notification, and the joystick service with no joystick behind it.
#include "platform/input.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Drives the buffered mouse by injecting records and reading them back, with the result code
// telling a missing acquire, a loss and an empty buffer apart. The fixture opens the service,
// creates the device before each test and releases it afterwards, so its tests begin with a mouse
// that is not yet acquired. The refused-service and joystick tests do without the fixture and call
// the services directly.
struct Mouse : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(PlatMouse_Open());
        ASSERT_TRUE(PlatMouse_Create());
    }
    void TearDown() override { PlatMouse_Release(); }

    // Drains the buffer until a read returns anything but Ok, so an empty buffer and a lost device
    // end it alike.
    static std::vector<PlatMouseRecord> ReadAll()
    {
        std::vector<PlatMouseRecord> out;
        PlatMouseRecord r;
        while (PlatMouse_Read(&r) == PlatInputResult::Ok)
            out.push_back(r);
        return out;
    }
};

TEST_F(Mouse, RecordsComeOnlyWhileAcquiredAndLossIsReported)
{
    PlatMouseRecord r;
    PlatMouse_TestInject(PLATMOUSE_X, 5);
    EXPECT_EQ(PlatMouse_Read(&r), PlatInputResult::NotAcquired);
    ASSERT_EQ(PlatMouse_Acquire(), PlatInputResult::Ok);
    EXPECT_EQ(PlatMouse_Read(&r), PlatInputResult::NoData);  // nothing from before
    PlatMouse_TestInject(PLATMOUSE_BUTTON0, 0x80);
    ASSERT_EQ(PlatMouse_Read(&r), PlatInputResult::Ok);
    EXPECT_EQ(r.offset, PLATMOUSE_BUTTON0);
    EXPECT_EQ(r.data, 0x80);

    PlatMouse_TestInject(PLATMOUSE_X, 5);
    // The x record is still unread when the loss comes: the read reports the loss instead, and
    // acquiring again does not bring the record back.
    PlatMouse_TestLose();
    EXPECT_EQ(PlatMouse_Read(&r), PlatInputResult::InputLost);
    ASSERT_EQ(PlatMouse_Acquire(), PlatInputResult::Ok);
    EXPECT_EQ(PlatMouse_Read(&r), PlatInputResult::NoData);
}

TEST_F(Mouse, FullBufferKeepsAllMovementButDropsOtherRecords)
{
    ASSERT_TRUE(PlatMouse_SetBufferSize(3));
    ASSERT_EQ(PlatMouse_Acquire(), PlatInputResult::Ok);
    PlatMouse_TestInject(PLATMOUSE_X, 1);
    PlatMouse_TestInject(PLATMOUSE_Y, 2);
    PlatMouse_TestInject(PLATMOUSE_X, 3);
    PlatMouse_TestInject(PLATMOUSE_X, 4);        // folded into the newest x record
    PlatMouse_TestInject(PLATMOUSE_WHEEL, 120);  // no room
    auto records = ReadAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].data, 1);
    EXPECT_EQ(records[1].data, 2);
    EXPECT_EQ(records[2].offset, PLATMOUSE_X);
    // 3 + 4: the movement is added to the last x record, while the first one keeps its 1.
    EXPECT_EQ(records[2].data, 7);
    EXPECT_LT(records[0].sequence, records[2].sequence);
    EXPECT_FALSE(PlatMouse_SetBufferSize(0));
}

TEST_F(Mouse, ArrivingRecordsSignalTheEvent)
{
    PlatInputEvent* event = PlatInputEvent_Create();
    PlatMouse_SetNotification(event);
    ASSERT_EQ(PlatMouse_Acquire(), PlatInputResult::Ok);
    EXPECT_FALSE(PlatInputEvent_Wait(event, 0));
    // The record may arrive before or during the wait; both must wake it, and 5000 only bounds a
    // failing run.
    std::thread writer([] { PlatMouse_TestInject(PLATMOUSE_Y, -3); });
    EXPECT_TRUE(PlatInputEvent_Wait(event, 5000));
    writer.join();
    EXPECT_FALSE(PlatInputEvent_Wait(event, 0));  // reset by the wait
    // Detach first: the mouse lives until TearDown and must not keep a destroyed event.
    PlatMouse_SetNotification(nullptr);
    PlatInputEvent_Destroy(event);
}

TEST(MouseService, RefusedServiceGivesNoDevice)
{
    PlatMouse_TestRefuse(true);
    EXPECT_FALSE(PlatMouse_Open());
    EXPECT_FALSE(PlatMouse_Create());
    PlatMouse_TestRefuse(false);
    PlatMouseRecord r;
    // The refusal is lifted by now, so these failures come from having no device.
    EXPECT_EQ(PlatMouse_Read(&r), PlatInputResult::Failed);
    EXPECT_EQ(PlatMouse_Acquire(), PlatInputResult::Failed);
}

TEST(Joystick, RealServiceWithoutJoysticksAnswersWithErrors)
{
    PlatJoy_TestRemove();
    PlatJoyPosition p{};
    PlatJoyCaps caps{};
    // Valid ids run from 0 to PLATJOY_DEVICES - 1; these two lie just outside.
    EXPECT_EQ(PlatJoy_GetPosition(-1, &p), PLATJOY_ERR_BADDEVICE);
    EXPECT_EQ(PlatJoy_GetPosition(PLATJOY_DEVICES, &p), PLATJOY_ERR_BADDEVICE);
    // Headless machines have no joystick; one that has gets a valid answer.
    int count = PlatJoy_DeviceCount();
    if (count > 0) {
        int err = PlatJoy_GetPosition(PLATJOY_DEVICES - 1, &p);
        EXPECT_TRUE(err == 0 || err == PLATJOY_ERR_UNPLUGGED) << err;
        err = PlatJoy_GetCaps(PLATJOY_DEVICES - 1, &caps);
        EXPECT_TRUE(err == 0 || err == PLATJOY_ERR_UNPLUGGED) << err;
    }
    PlatJoy_Shutdown();
}

}  // namespace
