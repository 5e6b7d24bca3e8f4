#ifndef SIM_RIG_H
#define SIM_RIG_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tvxSim.h"
#include "tvx_cl_com.h"
#include "tvx_grabber.h"

/* Exposes the protected state Open_Grabber fills. */
class TestGrabber : public CTvx_grabber_GS {
  public:
    Grb_Struct_s* handle() const { return fg; }
    int dmaPort() const { return port; }
    int bufManagerFlag() const { return buf_manager_flag; }
    dma_mem* memory(int index) const { return index == 0 ? pMem0 : pMem1; }
    int state() const { return grabber_state; }
    TVX_HANDLE logHandle() const { return hgrabberlog; }
};

/* Camera on channel 0 and board 0, configured the way a driver leaves them ready for arming,
   with a small frame so that tests stay fast. */
class SimRig : public ::testing::Test {
  public:
    static constexpr int Width = 64;
    static constexpr int Height = 32;

    void SetUp() override {
        tvxsim::camera().setRoi(0, 0, Width, Height);
        ASSERT_EQ(0u, cam.Open_Cam(0));
        ASSERT_EQ(0, grabber.Open_Grabber(0));
        TVX_CL_TRANSFER_PARAM transfer = tvxsim::camera().transferParameter();
        transfer.DataFormat = 0x107;
        ASSERT_EQ(0u, cam.TVX_SetTransferParameter(&transfer, sizeof(transfer)));
        ASSERT_EQ(0, grabber.Set_DataFormat(0x107));
        ASSERT_EQ(0u, cam.TVX_ArmCamera());
        ASSERT_EQ(0, grabber.Set_Grabber_Size(Width, Height));
        ASSERT_EQ(0, grabber.Allocate_Framebuffer(4));
    }

    /* Exposure in microseconds, no delay; read-out 1 ms so that the exposure sets the pace. */
    void setExposureUs(DWORD exposure) {
        tvxsim::camera().setReadoutTime(1000000);
        ASSERT_EQ(0u, cam.TVX_SetTimebase(1, 1));
        ASSERT_EQ(0u, cam.TVX_SetDelayExposure(0, exposure));
    }

    void start(int count) {
        ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
        ASSERT_EQ(0, grabber.Start_Aquire(count));
    }

    std::vector<uint16_t> extract(int picture) {
        std::vector<uint16_t> frame(static_cast<size_t>(Width) * Height);
        void* address = nullptr;
        EXPECT_EQ(0, grabber.Get_Framebuffer_adr(picture, &address));
        EXPECT_EQ(0, grabber.Extract_Image(frame.data(), address, Width, Height));
        return frame;
    }

    tvxsim::ResetGuard sim;
    CTvx_cl_com cam;
    TestGrabber grabber;
};

#endif
