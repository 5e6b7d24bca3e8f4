#ifndef TVX_TYPES_H
#define TVX_TYPES_H

#include <stdint.h>

typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef void* TVX_HANDLE;

/* What the camera head says about itself. Times: minimum and step in ns, maximum in ms. */
typedef struct {
    WORD wSize;
    WORD wSensorType;
    WORD wMaxHorzResStd;
    WORD wMaxVertResStd;
    WORD wDynRes;
    WORD wMaxBinHorz;
    WORD wMaxBinVert;
    DWORD dwMinDelay;
    DWORD dwMaxDelay;
    DWORD dwMinDelayStep;
    DWORD dwMinExposure;
    DWORD dwMaxExposure;
    DWORD dwMinExposureStep;
    SHORT sMinCoolSet;
    SHORT sMaxCoolSet;
    SHORT sDefaultCoolSet;
    WORD wPowerDownMode;
    DWORD dwPixelRate[4];
} TVX_Camera_Description;

/* Camera Link transfer parameters, exchanged with the camera as 20 bytes. */
typedef struct {
    DWORD baudrate;
    DWORD ClockFrequency;
    DWORD CCline;
    DWORD DataFormat;
    DWORD Transmit;
} TVX_CL_TRANSFER_PARAM;

static_assert(sizeof(TVX_CL_TRANSFER_PARAM) == 20, "transfer parameters are 20 bytes");

#endif
