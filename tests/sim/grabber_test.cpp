/*
 * Checks the grabber class call by call: who may open a board, what can be configured and when,
 * and which error code answers a wrong argument. A board must be opened before buffers are
 * allocated and must have buffers before it starts, and while it acquires its configuration is
 * locked. Refused calls must leave ring, size, counters and the caller's output as they were. The
 * tests from GrabberTest start from the rig's opened 64 x 32 board, while the open tests build
 * their own objects.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "simRig.h"

namespace {

TEST(GrabberOpen, FillsTheStateTheDriverReads) {
    tvxsim::ResetGuard sim;
    // Set before the open, since the test expects Open_Grabber to pick the value up into the
    // object.
    tvxsim::board(2).setBufManagerFlag(0x4);
    TestGrabber grabber;
    EXPECT_EQ(0, grabber.state());
    ASSERT_EQ(0, grabber.Open_Grabber(2));
    EXPECT_NE(nullptr, grabber.handle());
    EXPECT_EQ(0, grabber.dmaPort());
    EXPECT_EQ(0x4, grabber.bufManagerFlag());
    EXPECT_NE(nullptr, grabber.memory(0));
    EXPECT_NE(nullptr, grabber.memory(1));
    EXPECT_EQ(1, grabber.state());
    EXPECT_NE(nullptr, grabber.logHandle());
    unsigned width = 0;
    unsigned height = 0;
    // The third output may be null, whereas a null height is refused in the bad input table below.
    ASSERT_EQ(0, grabber.Get_actual_size(&width, &height, nullptr));
    EXPECT_EQ(2560u, width) << "opens at the sensor size";
    EXPECT_EQ(2160u, height);
    EXPECT_TRUE(tvxsim::board(2).isOpen());
}

TEST(GrabberOpen, ABoardBelongsToOneObjectAtATime) {
    tvxsim::ResetGuard sim;
    // On the heap so that it can be destroyed, and its board released, while the second object
    // still exists.
    auto first = std::make_unique<CTvx_grabber_GS>();
    CTvx_grabber_GS second;
    ASSERT_EQ(0, first->Open_Grabber(0));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrBoardInUse), second.Open_Grabber(0));
    // Valid board numbers end at MaxBoards - 1.
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange), second.Open_Grabber(tvxsim::MaxBoards));
    // Neither failed open left the object attached to a board, so calls that need one are still
    // refused.
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotOpen), second.Allocate_Framebuffer(2));
    first.reset();
    EXPECT_FALSE(tvxsim::board(0).isOpen());
    EXPECT_EQ(0, second.Open_Grabber(0));
}

// Adds nothing to the rig; the type of its own groups the tests and is what the BadInput calls
// receive.
class GrabberTest : public SimRig {};

TEST_F(GrabberTest, AllocatesTheRingItIsAskedFor) {
    EXPECT_EQ(4, tvxsim::board().ringSize());
    // Zero does not mean an empty ring: it selects the default size.
    ASSERT_EQ(0, grabber.Allocate_Framebuffer(0));
    EXPECT_EQ(tvxsim::DefaultRingSize, tvxsim::board().ringSize());
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange), grabber.Allocate_Framebuffer(-1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange),
              grabber.Allocate_Framebuffer(tvxsim::MaxRingSize + 1));
    // The two refused requests must not have replaced the ring allocated before them.
    EXPECT_EQ(tvxsim::DefaultRingSize, tvxsim::board().ringSize());
}

TEST_F(GrabberTest, RefusesReconfigurationWhileAcquiring) {
    // Endless, so that the board is surely still acquiring when the calls below are made.
    start(-1);
    EXPECT_EQ(static_cast<int>(tvxsim::ErrWrongState), grabber.Set_Grabber_Size(32, 32));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrWrongState), grabber.Allocate_Framebuffer(2));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrWrongState), grabber.Set_DataFormat(0x205));
    ASSERT_EQ(0, grabber.Stop_Aquire());
    // The same arguments were refused above, so only the running acquisition stood in the way.
    EXPECT_EQ(0, grabber.Set_Grabber_Size(32, 32));
    EXPECT_EQ(32, tvxsim::board().width());
}

TEST_F(GrabberTest, StartNeedsFrameBuffers) {
    CTvx_grabber_GS other;
    // Board 1, because the rig's own grabber already holds board 0.
    ASSERT_EQ(0, other.Open_Grabber(1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrWrongState), other.Start_Aquire(-1));
    // This grabber does have buffers, so the refusal is due to the count: -1 is the lowest one
    // accepted.
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange), grabber.Start_Aquire(-2));
}

struct BadInput {
    const char* name;
    DWORD expected;
    // Returns int as the grabber calls do; the expected DWORD is cast when the two are compared.
    std::function<int(GrabberTest&)> call;
};

TEST_F(GrabberTest, BadInputGetsAnErrorCodeAndTouchesNothing) {
    start(1);
    ASSERT_TRUE(tvxsim::board().waitForPicture(1, 30));
    void* slot = nullptr;
    // A real picture and its real slot address let the cases below be wrong in just the one
    // respect they name.
    ASSERT_EQ(0, grabber.Get_Framebuffer_adr(1, &slot));

    /* Guard pixels around the output show any write beyond what was asked for. */
    std::vector<uint16_t> out(static_cast<size_t>(Width) * Height + 16, 0xBEEF);
    uint16_t* frame = out.data();
    unsigned u = 0;
    int picture = 1;
    const std::vector<BadInput> cases = {
        {"size wider than sensor", tvxsim::ErrOutOfRange,
         [](GrabberTest& t) { return t.grabber.Set_Grabber_Size(2561, 2160); }},
        {"size taller than sensor", tvxsim::ErrOutOfRange,
         [](GrabberTest& t) { return t.grabber.Set_Grabber_Size(2560, 2161); }},
        {"size zero", tvxsim::ErrOutOfRange,
         [](GrabberTest& t) { return t.grabber.Set_Grabber_Size(0, 10); }},
        {"actual size null", tvxsim::ErrInvalidArgument,
         [&](GrabberTest& t) { return t.grabber.Get_actual_size(&u, nullptr, nullptr); }},
        {"wait null", tvxsim::ErrInvalidArgument,
         [](GrabberTest& t) { return t.grabber.Wait_For_Image(nullptr, 10); }},
        {"wait picture 0", tvxsim::ErrNotInRing,
         [&](GrabberTest& t) {
             // Picture numbers start at 1, so 0 names no picture even though the pointer is valid.
             int zero = 0;
             return t.grabber.Wait_For_Image(&zero, 10);
         }},
        {"wait negative timeout", tvxsim::ErrInvalidArgument,
         [&](GrabberTest& t) { return t.grabber.Wait_For_Image(&picture, -1); }},
        {"check picture 0", tvxsim::ErrNotInRing,
         [](GrabberTest& t) { return t.grabber.Check_DMA_Length(0); }},
        {"check picture not yet produced", tvxsim::ErrNotInRing,
         [](GrabberTest& t) { return t.grabber.Check_DMA_Length(2); }},
        {"address of picture not produced", tvxsim::ErrNotInRing,
         [](GrabberTest& t) {
             // Starts out non-null, so that finding null afterwards proves the failed call cleared
             // it.
             void* adr = &t;
             const int code = t.grabber.Get_Framebuffer_adr(7, &adr);
             EXPECT_EQ(nullptr, adr);
             return code;
         }},
        {"address null", tvxsim::ErrInvalidArgument,
         [](GrabberTest& t) { return t.grabber.Get_Framebuffer_adr(1, nullptr); }},
        {"extract to null", tvxsim::ErrInvalidArgument,
         [&](GrabberTest& t) { return t.grabber.Extract_Image(nullptr, slot, Width, Height); }},
        {"extract from a foreign address", tvxsim::ErrNotInRing,
         [&](GrabberTest& t) { return t.grabber.Extract_Image(frame, frame, Width, Height); }},
        {"extract wider than the buffer", tvxsim::ErrOutOfRange,
         [&](GrabberTest& t) { return t.grabber.Extract_Image(frame, slot, Width + 1, Height); }},
        {"extract taller than the buffer", tvxsim::ErrOutOfRange,
         [&](GrabberTest& t) { return t.grabber.Extract_Image(frame, slot, Width, Height + 1); }},
        {"extract the driver's full frame", tvxsim::ErrOutOfRange,
         [&](GrabberTest& t) { return t.grabber.Extract_Image(frame, slot, 2560, 2160); }},
        {"line past the end", tvxsim::ErrOutOfRange,
         [&](GrabberTest& t) {
             return t.grabber.Get_Image_Line(frame, slot, Height, Width, Height);
         }},
        {"line from a foreign address", tvxsim::ErrNotInRing,
         [&](GrabberTest& t) { return t.grabber.Get_Image_Line(frame, frame, 0, Width, Height); }},
        {"runtime parameter unknown", tvxsim::ErrOutOfRange,
         [](GrabberTest& t) {
             size_t value = 1;
             return Grb_getParameter(t.grabber.handle(), 5211, &value, 0);
         }},
        {"runtime parameter null", tvxsim::ErrInvalidArgument,
         [](GrabberTest& t) { return Grb_getParameter(t.grabber.handle(), 5210, nullptr, 0); }},
        {"runtime parameter foreign memory", tvxsim::ErrInvalidArgument,
         [](GrabberTest& t) {
             // Picture 1 exists and the parameter number is known, which leaves the null memory as
             // the only mistake.
             size_t value = 1;
             return Grb_getParameterEx(t.grabber.handle(), 5210, &value, 0, nullptr, 1);
         }},
        {"runtime handle unknown", tvxsim::ErrNotOpen,
         [](GrabberTest&) {
             size_t value = 1;
             return Grb_getParameter(nullptr, 5210, &value, 0);
         }},
        {"grabber parameter unknown", tvxsim::ErrOutOfRange,
         [](GrabberTest& t) { return t.grabber.Set_Grabber_Param(99, 1); }},
    };
    for (const BadInput& c : cases) {
        EXPECT_EQ(static_cast<int>(c.expected), c.call(*this)) << c.name;
    }
    // Covers all 2064 values, the 2048 of the frame as well as the 16 behind it, since no refused
    // call may copy even a part.
    for (uint16_t value : out) {
        ASSERT_EQ(0xBEEF, value) << "something wrote into the output";
    }
    // Only successful extractions count, and every one in the table was refused.
    EXPECT_EQ(0u, tvxsim::counters().extracted);
    EXPECT_EQ(Width, tvxsim::board().width());
}

TEST_F(GrabberTest, ExtractCopiesRowByRowWhatIsAskedFor) {
    start(1);
    ASSERT_TRUE(tvxsim::board().waitForPicture(1, 30));
    void* slot = nullptr;
    ASSERT_EQ(0, grabber.Get_Framebuffer_adr(1, &slot));
    // Half the width makes source rows and output rows differ in length. Output rows are packed,
    // so part[32] must be pixel (0, 1) and not pixel (32, 0).
    constexpr int w = Width / 2;
    constexpr int h = 3;
    std::vector<uint16_t> part(w * h + 1, 0xBEEF);
    ASSERT_EQ(0, grabber.Extract_Image(part.data(), slot, w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(tvxsim::pixelValue(x, y, 1), part[y * w + x]) << x << "," << y;
        }
    }
    // The 32 x 3 pixels fill indices 0 to 95; the guard at 96 shows a write past the end.
    EXPECT_EQ(0xBEEF, part[w * h]);
    EXPECT_EQ(1u, tvxsim::counters().extracted);

    std::vector<uint16_t> line(Width);
    ASSERT_EQ(0, grabber.Get_Image_Line(line.data(), slot, 5, Width, Height));
    // The last pixel of the row shows that the full width was copied: 13 * 63 + 31 * 5 + 63 * 5 =
    // 1289.
    EXPECT_EQ(tvxsim::pixelValue(Width - 1, 5, 1), line[Width - 1]);
}

TEST_F(GrabberTest, StaleAfterReset) {
    // The reset takes the board away under a grabber object that still exists; its calls must then
    // report an error instead of using the old state.
    tvxsim::reset();
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotOpen), grabber.Start_Aquire(-1));
    int picture = 1;
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotOpen), grabber.Wait_For_Image(&picture, 10));
    EXPECT_EQ(-1, Grb_getLastPicNumberBlockingEx(grabber.handle(), 1, 0, 10, nullptr));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotOpen), Grb_Error(grabber.handle()));
    // The same object can be opened again without being destroyed first.
    EXPECT_EQ(0, grabber.Open_Grabber(0));
}

TEST_F(GrabberTest, BaseClassDramStatusIsHarmless) {
    char text[4];
    // Any nonzero start value would do: it proves that the call really writes the 0.
    int status = 7;
    EXPECT_EQ(0, grabber.Check_DRAM_Status(text, sizeof(text), &status));
    EXPECT_EQ(0, status);
    // The text must end within the size given, here at the last of the four bytes.
    EXPECT_EQ('\0', text[3]);
    EXPECT_EQ(0, grabber.Check_DRAM_Status(nullptr, 0, nullptr));
}

}  // namespace
