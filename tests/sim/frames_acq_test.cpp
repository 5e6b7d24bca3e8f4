/*
 * Runs whole acquisitions against the simulated camera and board and checks when pictures arrive,
 * how they are numbered and how long they stay readable. A picture needs a recording camera, a
 * cable to the board and a started acquisition; it then lands in a ring slot, where later pictures
 * can overwrite it. Tests wait for a number, check the transfer length and then extract, because a
 * successful wait alone does not prove that the data is complete or still there. Timing checks
 * mostly use lower bounds, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "simRig.h"

namespace {

using Clock = std::chrono::steady_clock;

class FramesTest : public SimRig {
  protected:
    /* Waits for the picture the way the driver's acquisition thread does. */
    bool waitFor(int picture, double seconds = 30) {
        // Polls in slices of 10 ms until the deadline. Every nonzero result is retried, so false
        // means that time ran out, whatever code the last try returned.
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            // The call takes a pointer, so each try passes a fresh copy and the requested number
            // stays unchanged.
            int number = picture;
            if (grabber.Wait_For_Image(&number, 10) == 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(FramesTest, PicturesArriveNumberedFromOneAtTheFramePeriod) {
    const int pictures = 20;
    /* A slot for every picture: however late this thread reads, nothing is overwritten. */
    ASSERT_EQ(0, grabber.Allocate_Framebuffer(pictures));
    // Twenty periods of 10 ms take about 200 ms; the bound of 0.15 s below leaves some slack but
    // still fails if the pictures come unpaced.
    setExposureUs(10000);
    const auto begin = Clock::now();
    start(pictures);
    for (int picture = 1; picture <= pictures; ++picture) {
        ASSERT_TRUE(waitFor(picture)) << picture;
        ASSERT_EQ(0, grabber.Check_DMA_Length(picture)) << picture;
        const std::vector<uint16_t> frame = extract(picture);
        // Pixel (0, 0) carries the low 12 bits of the picture number, so a frame taken from the
        // wrong slot is noticed here.
        ASSERT_EQ(tvxsim::pixelValue(0, 0, picture), frame[0]) << picture;
    }
    EXPECT_GT(std::chrono::duration<double>(Clock::now() - begin).count(), 0.15);
    const tvxsim::Counters c = tvxsim::counters();
    EXPECT_EQ(20u, c.produced);
    EXPECT_EQ(20u, c.extracted);
    EXPECT_EQ(0u, c.overwritten);
    EXPECT_EQ(20u, c.reported);
}

TEST_F(FramesTest, ReadoutTimeBoundsAShortExposure) {
    setExposureUs(10);
    // Must follow setExposureUs, which sets the read-out to 1 ms itself.
    tvxsim::camera().setReadoutTime(tvxsim::DefaultReadoutNs);
    EXPECT_EQ(tvxsim::DefaultReadoutNs, tvxsim::camera().framePeriodNs());
    const auto begin = Clock::now();
    start(-1);
    ASSERT_TRUE(tvxsim::board().waitForPicture(10, 30));
    // With the 10 us exposure alone, ten pictures would take only about 0.1 ms.
    EXPECT_GT(std::chrono::duration<double>(Clock::now() - begin).count(), 0.08);
}

TEST_F(FramesTest, CountedAcquisitionStopsAfterN) {
    setExposureUs(1000);
    start(3);
    ASSERT_TRUE(waitFor(3));
    int next = 4;
    EXPECT_EQ(static_cast<int>(tvxsim::ErrTimeout), grabber.Wait_For_Image(&next, 10000))
        << "a fourth picture will never come: no need to wait";
    EXPECT_FALSE(tvxsim::board().waitForPicture(4, 0.1));
    EXPECT_EQ(3, tvxsim::board().lastPicture());

    // A count of 0 is accepted but produces nothing, unlike -1, which runs without end. No
    // Stop_Aquire is needed between these starts, since the counted run has already delivered its
    // pictures.
    ASSERT_EQ(0, grabber.Start_Aquire(0));
    EXPECT_FALSE(tvxsim::board().waitForPicture(1, 0.05));
    ASSERT_EQ(0, grabber.Start_Aquire(2));
    EXPECT_TRUE(waitFor(2)) << "a new start numbers from 1 again";
}

TEST_F(FramesTest, NoPicturesWithoutRecordingOrWhileUnplugged) {
    setExposureUs(1000);
    // Started directly because start() would switch recording on first, and the point is a board
    // that runs while the camera does not record.
    ASSERT_EQ(0, grabber.Start_Aquire(-1));
    int first = 1;
    EXPECT_EQ(static_cast<int>(tvxsim::ErrTimeout), grabber.Wait_For_Image(&first, 50));
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    ASSERT_TRUE(waitFor(1));

    tvxsim::camera().unplug();
    const int32_t last = tvxsim::board().lastPicture();
    // Asking for last + 2 tolerates one more picture that still lands after the number was read.
    EXPECT_FALSE(tvxsim::board().waitForPicture(last + 2, 0.05));
    tvxsim::camera().plug();
    // Numbering goes on from where it was: plugging the camera in again needs no new start.
    EXPECT_TRUE(waitFor(last + 2));
}

TEST_F(FramesTest, WaitBlocksUpToItsTimeoutWhileTheDmaIsStalled) {
    setExposureUs(1000);
    // Stalled before the start, so that not even picture 1 can slip through.
    tvxsim::board().stallDma(true);
    start(-1);
    int picture = 1;
    const auto begin = Clock::now();
    EXPECT_EQ(static_cast<int>(tvxsim::ErrTimeout), grabber.Wait_For_Image(&picture, 50));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(50));
    // The runtime wait reports the same timeout in two steps: -1 as its result and the code
    // through Grb_Error.
    EXPECT_EQ(-1, Grb_getLastPicNumberBlockingEx(grabber.handle(), 1, 0, 10, grabber.memory(0)));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrTimeout), Grb_Error(grabber.handle()));
    tvxsim::board().stallDma(false);
    // The acquisition survives the stall and delivers picture 1 once the transfer resumes.
    EXPECT_TRUE(waitFor(1));
}

TEST_F(FramesTest, OverwrittenPicturesAreCountedAndFailTheLengthCheck) {
    ASSERT_EQ(0, grabber.Allocate_Framebuffer(2));
    setExposureUs(1000);
    start(-1);
    ASSERT_TRUE(tvxsim::board().waitForPicture(6, 30));
    // Stopping first freezes the last number; otherwise the counters could move on between the
    // reads below.
    ASSERT_EQ(0, grabber.Stop_Aquire());
    const int32_t last = tvxsim::board().lastPicture();
    const tvxsim::Counters c = tvxsim::counters();
    EXPECT_EQ(static_cast<uint64_t>(last), c.produced);
    // The two slots hold the newest two pictures and the rest are lost: with 6 produced, 4 were
    // overwritten and only 5 and 6 remain.
    EXPECT_EQ(c.produced - 2, c.overwritten);

    int picture = 1;
    // The wait only compares numbers, so it succeeds for a picture whose data is gone. Only the
    // length check tells that the slot was reused.
    EXPECT_EQ(0, grabber.Wait_For_Image(&picture, 10)) << "its number has passed";
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOverwritten), grabber.Check_DMA_Length(1));
    void* adr = nullptr;
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOverwritten), grabber.Get_Framebuffer_adr(1, &adr));
    EXPECT_EQ(0, grabber.Check_DMA_Length(last - 1));
    EXPECT_EQ(0, grabber.Check_DMA_Length(last));
    // A number not reached yet gets a different code from one that was overwritten.
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotInRing), grabber.Check_DMA_Length(last + 1));
    EXPECT_EQ(tvxsim::pixelValue(0, 0, last), extract(last)[0]) << "still readable after stop";
}

TEST_F(FramesTest, FreeRunningWaitsOnlyForTheRingSlot) {
    ASSERT_EQ(0, grabber.Allocate_Framebuffer(2));
    tvxsim::board().setFreeRunning(true);
    // An exposure of one second would make the waits below visibly slow if free running still
    // obeyed it.
    setExposureUs(1000000);
    start(-1);
    ASSERT_TRUE(tvxsim::board().waitForPicture(2, 30)) << "does not wait for the exposure";
    EXPECT_FALSE(tvxsim::board().waitForPicture(3, 0.05)) << "the ring is full";
    ASSERT_TRUE(waitFor(1));
    // Extracting does not release the slot. Picture 1 keeps it until the reader waits for picture
    // 2, so picture 3 has to hold back until then.
    extract(1);
    EXPECT_FALSE(tvxsim::board().waitForPicture(3, 0.05)) << "picture 1 may still be checked";
    ASSERT_TRUE(waitFor(2));
    EXPECT_TRUE(tvxsim::board().waitForPicture(3, 30));
    // Waiting for picture n gives up n - 1, so the producer can be at most one picture ahead. That
    // is how 50 pictures pass through two slots without a loss.
    for (int picture = 2; picture <= 50; ++picture) {
        ASSERT_TRUE(waitFor(picture));
        ASSERT_EQ(0, grabber.Check_DMA_Length(picture));
        ASSERT_EQ(tvxsim::pixelValue(2, 0, picture), extract(picture)[2]);
    }
    EXPECT_EQ(0u, tvxsim::counters().overwritten);
    /* A picture passed over without being taken no longer holds its slot either. */
    ASSERT_TRUE(waitFor(51));
    ASSERT_TRUE(waitFor(52));
    // Picture 53 goes into the slot of 51, which was waited for but never extracted, so it counts
    // as overwritten. Picture 50 had been extracted, and its replacement by 52 does not count.
    EXPECT_TRUE(tvxsim::board().waitForPicture(53, 30));
    EXPECT_EQ(1u, tvxsim::counters().overwritten);
}

TEST_F(FramesTest, SoftwareTriggerGivesOnePicturePerAcceptedTrigger) {
    const auto exposure = std::chrono::milliseconds(50);
    setExposureUs(50000);
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(1));
    start(-1);
    // Receives 1 for an accepted trigger and 0 for a refused one; the call itself returns 0 in
    // both cases.
    WORD triggered = 0;
    const auto firstTrigger = Clock::now();
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    ASSERT_EQ(1, triggered);
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    /* Only a trigger that surely came within the exposure must find the camera busy. */
    if (Clock::now() - firstTrigger < exposure) {
        EXPECT_EQ(0, triggered) << "busy during the exposure";
    }
    // Normally 1, or 2 if the second trigger came late and was taken; the numbers waited for below
    // follow from it.
    int accepted = 1 + triggered;
    ASSERT_TRUE(waitFor(accepted));
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    ASSERT_EQ(1, triggered) << "free again once the picture arrived";
    ++accepted;
    ASSERT_TRUE(waitFor(accepted));
    EXPECT_FALSE(tvxsim::board().waitForPicture(accepted + 1, 0.1))
        << "a busy trigger made no picture";
}

TEST_F(FramesTest, ExternalTriggerOnlyInExternalMode) {
    setExposureUs(1000);
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(1));
    start(-1);
    EXPECT_FALSE(tvxsim::camera().fireExternalTrigger());
    // The mode changes while recording and acquiring go on, and the next external trigger already
    // obeys it.
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(2));
    EXPECT_TRUE(tvxsim::camera().fireExternalTrigger());
    EXPECT_TRUE(waitFor(1));
}

TEST_F(FramesTest, MismatchedFormatOrSizeGivesIncompletePictures) {
    setExposureUs(1000);
    // The camera still sends 0x107 from the rig's set-up, so only the grabber's side is wrong.
    ASSERT_EQ(0, grabber.Set_DataFormat(0x205));
    /* One picture each, so that it cannot be overwritten before it is checked. */
    start(1);
    // An incomplete picture still counts as arrived; the fault shows up only in the length check.
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrDmaLength), grabber.Check_DMA_Length(1));
    // Needed because format and size cannot be changed while the board is acquiring.
    ASSERT_EQ(0, grabber.Stop_Aquire());

    // Back to the matching format, so that the single missing row, 31 instead of 32, is the only
    // mismatch left.
    ASSERT_EQ(0, grabber.Set_DataFormat(0x107));
    ASSERT_EQ(0, grabber.Set_Grabber_Size(Width, Height - 1));
    ASSERT_EQ(0, grabber.Start_Aquire(1));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrDmaLength), grabber.Check_DMA_Length(1));
}

TEST_F(FramesTest, RuntimeFunctionsSeeTheSamePictures) {
    setExposureUs(1000);
    /* Fewer pictures than slots: all of them stay in the ring. */
    start(3);
    const frameindex_t n =
        Grb_getLastPicNumberBlockingEx(grabber.handle(), 3, 0, 10000, grabber.memory(0));
    ASSERT_EQ(3, n);
    size_t length = 0;
    // The Ex variant takes the picture number as its last argument and uses length only for the
    // result: 64 x 32 pixels of 2 bytes give 4096.
    EXPECT_EQ(0, Grb_getParameterEx(grabber.handle(), tvxsim::TransferLengthParameter, &length, 0,
                                    grabber.memory(1), n));
    EXPECT_EQ(static_cast<size_t>(Width) * Height * 2, length);
    // The plain variant has no picture argument, so the number goes in through length, which must
    // be set before each call.
    length = static_cast<size_t>(n);
    EXPECT_EQ(0, Grb_getParameter(grabber.handle(), tvxsim::TransferLengthParameter, &length, 0));
    length = static_cast<size_t>(n) + 1000;
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotInRing),
              Grb_getParameter(grabber.handle(), tvxsim::TransferLengthParameter, &length, 0));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrNotInRing), Grb_Error(grabber.handle()));
}

TEST_F(FramesTest, CableDecidesWhichBoardSeesTheCamera) {
    setExposureUs(1000);
    // Moves camera channel 0 from board 0 to board 1, whose grabber then needs the format and size
    // that the rig gave the first one.
    tvxsim::cable(0, 1);
    TestGrabber second;
    ASSERT_EQ(0, second.Open_Grabber(1));
    ASSERT_EQ(0, second.Set_DataFormat(0x107));
    ASSERT_EQ(0, second.Set_Grabber_Size(Width, Height));
    ASSERT_EQ(0, second.Allocate_Framebuffer(2));
    start(-1);
    ASSERT_EQ(0, second.Start_Aquire(-1));
    ASSERT_TRUE(tvxsim::board(1).waitForPicture(3, 30));
    EXPECT_EQ(0, tvxsim::board(0).lastPicture()) << "board 0 has no camera any more";
}

TEST(FrameSource, DestroyingTheGrabberMidAcquisitionStopsItsBoard) {
    tvxsim::ResetGuard sim;
    CTvx_cl_com cam;
    // Held by pointer so that the test can destroy it in the middle of an endless acquisition
    // while the camera object lives on.
    auto grabber = std::make_unique<CTvx_grabber_GS>();
    ASSERT_EQ(0u, cam.Open_Cam(0));
    ASSERT_EQ(0, grabber->Open_Grabber(0));
    ASSERT_EQ(0, grabber->Allocate_Framebuffer(2));
    ASSERT_EQ(0u, cam.TVX_SetDelayExposure(0, 1000));
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    ASSERT_EQ(0, grabber->Start_Aquire(-1));
    ASSERT_TRUE(tvxsim::board().waitForPicture(1, 30));
    grabber.reset();
    EXPECT_FALSE(tvxsim::board().isAcquiring());
    EXPECT_FALSE(tvxsim::board().isOpen());
    EXPECT_TRUE(tvxsim::camera().isRecording()) << "the camera does not notice";
}

TEST(PixelFormula, StampsThePictureNumberAndFollowsThePattern) {
    // The first three pixels of row 0 hold the picture number in 12-bit groups, lowest first:
    // 0x1234567 splits into 0x567, 0x234 and 0x001.
    EXPECT_EQ(0x567, tvxsim::pixelValue(0, 0, 0x1234567));
    EXPECT_EQ(0x234, tvxsim::pixelValue(1, 0, 0x1234567));
    EXPECT_EQ(0x001, tvxsim::pixelValue(2, 0, 0x1234567));
    EXPECT_EQ(13 * 3, tvxsim::pixelValue(3, 0, 0x1234567));
    // Other pixels are 13x + 31y + xy, cut to 12 bits, and do not depend on the picture: here 65 +
    // 217 + 35 = 317.
    EXPECT_EQ(13 * 5 + 31 * 7 + 5 * 7, tvxsim::pixelValue(5, 7, 1));
    EXPECT_EQ((13 * 2559 + 31 * 2159 + 2559 * 2159) & 0xFFF, tvxsim::pixelValue(2559, 2159, 9));
    // Swapped coordinates must not go unnoticed: (10, 3) gives 253 and (3, 10) gives 379.
    EXPECT_NE(tvxsim::pixelValue(10, 3, 1), tvxsim::pixelValue(3, 10, 1));
}

TEST(PixelFormula, EveryPixelOfADeliveredFullFrameFollowsIt) {
    tvxsim::ResetGuard sim;
    CTvx_cl_com cam;
    CTvx_grabber_GS grabber;
    ASSERT_EQ(0u, cam.Open_Cam(0));
    ASSERT_EQ(0, grabber.Open_Grabber(0));
    TVX_CL_TRANSFER_PARAM transfer = tvxsim::camera().transferParameter();
    transfer.DataFormat = 0x107;
    ASSERT_EQ(0u, cam.TVX_SetTransferParameter(&transfer, 20));
    ASSERT_EQ(0, grabber.Set_DataFormat(0x107));
    // No size is set, because a freshly opened grabber already has the full 2560 x 2160.
    ASSERT_EQ(0, grabber.Allocate_Framebuffer(2));
    ASSERT_EQ(0u, cam.TVX_SetDelayExposure(0, 1000));
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    // Picture 3 is the last one, so nothing can overwrite it in the ring of two while it is
    // compared.
    ASSERT_EQ(0, grabber.Start_Aquire(3));
    ASSERT_TRUE(tvxsim::board().waitForPicture(3, 30));
    void* adr = nullptr;
    ASSERT_EQ(0, grabber.Check_DMA_Length(3));
    ASSERT_EQ(0, grabber.Get_Framebuffer_adr(3, &adr));
    std::vector<uint16_t> frame(2560 * 2160);
    ASSERT_EQ(0, grabber.Extract_Image(frame.data(), adr, 2560, 2160));
    for (uint32_t y = 0; y < 2160; ++y) {
        for (uint32_t x = 0; x < 2560; ++x) {
            // ASSERT stops at the first wrong pixel; otherwise a broken frame could print over
            // five million failures.
            ASSERT_EQ(tvxsim::pixelValue(x, y, 3), frame[y * 2560 + x]) << x << "," << y;
        }
    }
}

}  // namespace
