/*
 * Drivers derive from this class and override its read, write and connection methods, while the
 * base keeps their parameters in numbered lists behind one port lock. A driver creates its
 * parameters first, stores values through the set methods and then calls callParamCallbacks, which
 * hands the changed values to listeners; setting a value publishes nothing by itself. The create,
 * find, set and get overloads without a list argument work on list 0. Beyond the few visible
 * members, state sits in asynPortDriverImpl, so a change there leaves the layout of this class
 * alone.
 */
#ifndef INC_asynPortDriver_H
#define INC_asynPortDriver_H

#include <memory>
#include <string>

#include "asynDriver.h"
#include "asynParamType.h"
#include "epicsTime.h"
#include "epicsTypes.h"

/* Each interface has its own bit, so masks combine with OR: asynInt32Mask | asynFloat64Mask is
   0x08 | 0x20 = 0x28. The constructor accepts such masks but does not use them. */
#define asynCommonMask 0x00000001
#define asynDrvUserMask 0x00000002
#define asynOptionMask 0x00000004
#define asynInt32Mask 0x00000008
#define asynUInt32DigitalMask 0x00000010
#define asynFloat64Mask 0x00000020
#define asynOctetMask 0x00000040
#define asynInt8ArrayMask 0x00000080
#define asynInt16ArrayMask 0x00000100
#define asynInt32ArrayMask 0x00000200
#define asynFloat32ArrayMask 0x00000400
#define asynFloat64ArrayMask 0x00000800
#define asynGenericPointerMask 0x00001000
#define asynEnumMask 0x00002000
#define asynInt64Mask 0x00004000
#define asynInt64ArrayMask 0x00008000

/* Because the type is incomplete here, ~asynPortDriver must be defined in a source file that sees
   its definition; the unique_ptr below could not delete it otherwise. */
class asynPortDriverImpl;

class asynPortDriver {
  public:
    /* A maxAddr below 1 is raised to 1, and priority and stackSize have no effect. With a null or
       empty portName the object is built but not entered in the port registry by name. */
    asynPortDriver(const char* portName, int maxAddr, int interfaceMask, int interruptMask,
                   int asynFlags, int autoConnect, int priority, int stackSize);
    virtual ~asynPortDriver();

    /* Each lock() needs an unlock() from the same thread. The parameter methods take this mutex
       themselves, so a driver needs it only to make several calls appear as one change to other
       threads. */
    virtual asynStatus lock();
    virtual asynStatus unlock();

    virtual asynStatus readInt32(asynUser* pasynUser, epicsInt32* value);
    virtual asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value);
    virtual asynStatus readFloat64(asynUser* pasynUser, epicsFloat64* value);
    virtual asynStatus writeFloat64(asynUser* pasynUser, epicsFloat64 value);
    virtual asynStatus readOctet(asynUser* pasynUser, char* value, size_t maxChars, size_t* nActual,
                                 int* eomReason);
    virtual asynStatus writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                  size_t* nActual);
    virtual asynStatus readGenericPointer(asynUser* pasynUser, void* pointer);
    virtual asynStatus writeGenericPointer(asynUser* pasynUser, void* pointer);

    /* The asynCommon connect and disconnect, called with the port lock held; these call
       pasynManager->exceptionConnect and exceptionDisconnect. */
    virtual asynStatus connect(asynUser* pasynUser);
    virtual asynStatus disconnect(asynUser* pasynUser);

    virtual asynStatus drvUserCreate(asynUser* pasynUser, const char* drvInfo,
                                     const char** pptypeName, size_t* psize);

    virtual asynStatus createParam(const char* name, asynParamType type, int* index);
    virtual asynStatus createParam(int list, const char* name, asynParamType type, int* index);
    virtual asynStatus findParam(const char* name, int* index);
    virtual asynStatus findParam(int list, const char* name, int* index);
    virtual asynStatus getParamName(int index, const char** name);
    virtual asynStatus getParamName(int list, int index, const char** name);
    virtual asynStatus getParamType(int index, asynParamType* type);
    virtual asynStatus getParamType(int list, int index, asynParamType* type);

    virtual asynStatus setIntegerParam(int index, int value);
    virtual asynStatus setIntegerParam(int list, int index, int value);
    virtual asynStatus setDoubleParam(int index, double value);
    virtual asynStatus setDoubleParam(int list, int index, double value);
    virtual asynStatus setStringParam(int index, const char* value);
    virtual asynStatus setStringParam(int list, int index, const char* value);
    virtual asynStatus setStringParam(int index, const std::string& value);
    virtual asynStatus setStringParam(int list, int index, const std::string& value);

    virtual asynStatus getIntegerParam(int index, epicsInt32* value);
    virtual asynStatus getIntegerParam(int list, int index, epicsInt32* value);
    virtual asynStatus getDoubleParam(int index, double* value);
    virtual asynStatus getDoubleParam(int list, int index, double* value);
    /* maxChars includes the terminating zero, so at most maxChars - 1 characters are delivered. */
    virtual asynStatus getStringParam(int index, int maxChars, char* value);
    virtual asynStatus getStringParam(int list, int index, int maxChars, char* value);
    virtual asynStatus getStringParam(int index, std::string& value);
    virtual asynStatus getStringParam(int list, int index, std::string& value);

    /* The status a parameter's callbacks and reads carry (asynSuccess until set); the get
       functions above return it. */
    virtual asynStatus setParamStatus(int index, asynStatus status);
    virtual asynStatus setParamStatus(int list, int index, asynStatus status);
    virtual asynStatus getParamStatus(int index, asynStatus* status);
    virtual asynStatus getParamStatus(int list, int index, asynStatus* status);

    virtual asynStatus callParamCallbacks();
    /* Here addr also selects the list, so callParamCallbacks(2) publishes list 2 and not list 0. */
    virtual asynStatus callParamCallbacks(int addr);
    virtual asynStatus callParamCallbacks(int list, int addr);

    /* Unlike callParamCallbacks, this neither takes the port lock nor touches the parameters. */
    virtual asynStatus doCallbacksGenericPointer(void* pointer, int reason, int addr);

    virtual asynStatus getAddress(asynUser* pasynUser, int* address);

    /* "Port: <name>"; with details >= 1 the port's time stamp and the parameters of list 0
       (of every list from 2 on). */
    virtual void report(FILE* fp, int details);
    virtual void reportParams(FILE* fp, int details);

    /* The port's time stamp: updateTimeStamp sets it to the current time. */
    virtual asynStatus updateTimeStamp();
    virtual asynStatus updateTimeStamp(epicsTimeStamp* pTimeStamp);
    virtual asynStatus getTimeStamp(epicsTimeStamp* pTimeStamp);
    virtual asynStatus setTimeStamp(const epicsTimeStamp* pTimeStamp);

    /* The registries hold the address of this object and pasynUserSelf points into its pImpl, so a
       port has to stay one object at one address. */
    asynPortDriver(const asynPortDriver&) = delete;
    asynPortDriver& operator=(const asynPortDriver&) = delete;

    /* Points into storage owned by pImpl: do not free it or keep it beyond the life of the port. */
    char* portName;
    int maxAddr;

    /* The stand-in's own state; reached by platform code through asynPortDriverTest.h. */
    asynPortDriverImpl* impl() const { return pImpl.get(); }

  protected:
    /* Points at the user inside pImpl, and is the one the base class traces with. */
    asynUser* pasynUserSelf;

  private:
    std::unique_ptr<asynPortDriverImpl> pImpl;
};

void* findAsynPortDriver(const char* portName);

#endif
