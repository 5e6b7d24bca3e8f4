#ifndef INC_dbDeviceSupport_H
#define INC_dbDeviceSupport_H

#include <functional>
#include <memory>
#include <string>

#include "epicsTypes.h"

/* The interface between the record layer and a device support, which a DTYP names. The record
   layer converts between a record's value and the device's value type. */
namespace db {

enum class DeviceValueType { Int32, Float64, Octet };

/* Input: read-back records; Output: records written from dbpf. AsRecordType follows the record
   type (its INP or OUT link); a waveform takes its direction from the device support. */
enum class DeviceDirection { Input, Output, AsRecordType };

struct DeviceValue {
    epicsInt32 ival = 0;
    double dval = 0.0;
    std::string sval;
};

/* How a read, a write or an update went. A record takes the value of Ok only; every other status
   but Skipped puts it in an INVALID alarm: Error in READ (an input) or WRITE (an output),
   Timeout in TIMEOUT, Overflow in HWLIMIT, Disconnected in COMM, Disabled in DISABLE. Skipped:
   the device support did not make the access and raises no alarm for it. */
enum class DeviceStatus { Ok, Skipped, Error, Timeout, Overflow, Disconnected, Disabled };

/* One record's connection to its device, made from the text of its INP or OUT field. */
class DeviceLink {
  public:
    virtual ~DeviceLink() = default;

    /* At iocInit. False, with the reason in *error, when the device or its item does not exist
       or does not hold values of the support's type. */
    virtual bool connect(std::string* error) = 0;
    /* The current value, read as the device's own thread reads it. */
    virtual DeviceStatus read(DeviceValue* value) = 0;
    /* A client write as the device's own thread makes it. */
    virtual DeviceStatus write(const DeviceValue& value) = 0;

    using Listener = std::function<void(const DeviceValue& value, DeviceStatus status)>;
    /* I/O Intr: the listener gets every new value with its status, in the device's thread. */
    virtual void subscribe(Listener listener) = 0;
    /* At the end of iocInit: the listener gets the current value once, as a device sends every
       value it has then, connected or not; nothing when it has none. */
    virtual void sendCurrent() = 0;
    /* After it returns the listener is not called any more. */
    virtual void unsubscribe() = 0;
};

struct DeviceSupport {
    DeviceValueType valueType;
    DeviceDirection direction;
    /* The link of a record; null, with the reason in *error, when the link text is malformed. */
    std::function<std::unique_ptr<DeviceLink>(const std::string& record, const std::string& link,
                                              std::string* error)>
        create;
};

/* Registers (or replaces) the device support of a DTYP. */
void registerDeviceSupport(const std::string& dtyp, DeviceSupport support);

}  // namespace db

#endif
