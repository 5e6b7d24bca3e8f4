/*
 * Gives the integer and floating-point types the EPICS names used across the interfaces.
 */
#ifndef INC_epicsTypes_H
#define INC_epicsTypes_H

typedef signed char epicsInt8;
typedef unsigned char epicsUInt8;
typedef short epicsInt16;
typedef unsigned short epicsUInt16;
typedef int epicsInt32;
typedef unsigned int epicsUInt32;
/* Not long, which has only 32 bits on some platforms. */
typedef long long epicsInt64;
typedef unsigned long long epicsUInt64;
typedef float epicsFloat32;
typedef double epicsFloat64;

#define MAX_STRING_SIZE 40

#endif
