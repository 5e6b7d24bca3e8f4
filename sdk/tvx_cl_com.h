/*
 * Declares a class that carries out camera commands through one opaque handle. Settings go in by
 * value and come back through pointers, so the return value is free to carry the status of each
 * call, and a caller has to check it before using the outputs.
 */
#ifndef TVX_CL_COM_H
#define TVX_CL_COM_H

#include "tvx_types.h"

/* The camera's command channel over Camera Link serial. Every call returns 0 or an error code. */
class CTvx_cl_com {
public:
    CTvx_cl_com();
    /* Virtual, so an object of a derived class can be deleted through a pointer to this one. */
    virtual ~CTvx_cl_com();

    DWORD Open_Cam(DWORD num);
    DWORD Close_Cam();

    DWORD TVX_GetCameraType(WORD* camtype, DWORD* serialnumber);
    DWORD TVX_GetCameraDescriptor(TVX_Camera_Description* description);
    /* A zero-terminated text of at most size bytes: infotype 1 the camera's name, 2 its
       firmware version. */
    DWORD TVX_GetInfo(DWORD infotype, void* buf, int size);
    /* The outputs are signed 16-bit values and can hold readings below zero. */
    DWORD TVX_GetTemperature(SHORT* sensor, SHORT* camera, SHORT* external);

    DWORD TVX_SetRecordingState(WORD state);
    DWORD TVX_GetRecordingState(WORD* state);
    DWORD TVX_ArmCamera();
    DWORD TVX_ForceTrigger(WORD* triggered);

    DWORD TVX_GetTriggerMode(WORD* mode);
    DWORD TVX_SetTriggerMode(WORD mode);
    DWORD TVX_SetDelayExposure(DWORD delay, DWORD exposure);
    DWORD TVX_GetDelayExposure(DWORD* delay, DWORD* exposure);
    DWORD TVX_SetTimebase(WORD delay, WORD exposure);
    DWORD TVX_GetTimebase(WORD* delay, WORD* exposure);
    DWORD TVX_SetTimestampMode(WORD mode);
    DWORD TVX_GetTimestampMode(WORD* mode);
    DWORD TVX_SetCameraToCurrentTime();

    DWORD TVX_GetActualSize(DWORD* width, DWORD* height);
    DWORD TVX_GetROI(WORD* x0, WORD* y0, WORD* x1, WORD* y1);
    DWORD TVX_GetBinning(WORD* horizontal, WORD* vertical);
    DWORD TVX_GetBitAlignment(WORD* alignment);
    DWORD TVX_GetLut(WORD* identifier, WORD* parameter);
    DWORD TVX_GetPixelRate(DWORD* rate);

    /* The buffer is untyped, so the compiler cannot check it. TVX_CL_TRANSFER_PARAM in tvx_types.h
       has the 20-byte layout for it. */
    DWORD TVX_GetTransferParameter(void* buf, int length);
    DWORD TVX_SetTransferParameter(void* buf, int length);

    /* Copying is ruled out because a copy would hold the same raw handle as the original. */
    CTvx_cl_com(const CTvx_cl_com&) = delete;
    CTvx_cl_com& operator=(const CTvx_cl_com&) = delete;

private:
    TVX_HANDLE hcamera;
};

#endif
