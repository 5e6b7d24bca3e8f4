#ifndef TVX_GRABBER_H
#define TVX_GRABBER_H

#include "grb_runtime.h"
#include "tvx_types.h"

/* The frame grabber board. Every call returns 0 or an error code. */
class CTvx_grabber {
public:
    CTvx_grabber();

    virtual int Set_Grabber_Size(int width, int height) = 0;
    virtual int Open_Grabber(int board) = 0;
    virtual int Extract_Image(void* out, void* in, int width, int height) = 0;
    virtual int Get_Image_Line(void* out, void* in, int line, int width, int height) = 0;
    virtual int Check_DRAM_Status(char* text, int length, int* status);
    virtual void writelog(DWORD level, TVX_HANDLE hdriver, const char* format, ...)
        __attribute__((format(__printf__, 4, 5)));
    virtual ~CTvx_grabber();

    CTvx_grabber(const CTvx_grabber&) = delete;
    CTvx_grabber& operator=(const CTvx_grabber&) = delete;

protected:
    Grb_Struct_s* fg;
    int port;
    /* 0x2 selects pMem0, 0x4 pMem1. */
    int buf_manager_flag;
    dma_mem* pMem0;
    dma_mem* pMem1;
    /* 1 once the board is open and the runtime may wait on it. */
    int grabber_state;
    TVX_HANDLE hgrabberlog;
};

class CTvx_grabber_GS : public CTvx_grabber {
public:
    CTvx_grabber_GS();
    ~CTvx_grabber_GS() override;

    int Set_Grabber_Size(int width, int height) override;
    int Open_Grabber(int board) override;
    int Extract_Image(void* out, void* in, int width, int height) override;
    int Get_Image_Line(void* out, void* in, int line, int width, int height) override;

    int Set_DataFormat(unsigned format);
    int Set_Grabber_Param(int parameter, int value);
    int Allocate_Framebuffer(int count);
    int Get_actual_size(unsigned* width, unsigned* height, unsigned* bitpix);
    /* count -1: until Stop_Aquire. */
    int Start_Aquire(int count);
    int Stop_Aquire();
    /* Waits up to timeout ms for picture *picnum. 0: it is in memory. */
    int Wait_For_Image(int* picnum, int timeout);
    /* 0: the picture is complete in memory. */
    int Check_DMA_Length(int picnum);
    int Get_Framebuffer_adr(int picnum, void** adr);
};

#endif
