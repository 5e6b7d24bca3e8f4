/*
 * Makes asyn links available to records under four device support names. Each registration carries
 * a value type, a direction and a factory that parses the link text and builds an AsynLink.
 * Numeric types use one name for both directions, while text has a separate name for reading and
 * for writing.
 */
#include <memory>

#include "dbDeviceSupport.h"
#include "devAsynLink.h"
#include "devAsynSupport.h"
#include "epicsExport.h"

namespace {

db::DeviceSupport asynSupport(db::DeviceValueType type, db::DeviceDirection direction) {
    db::DeviceSupport support;
    support.valueType = type;
    support.direction = direction;
    // Captures type by value because the factory is called after this function has returned. Only
    // the text is checked here: the port is looked up later by connect. A null result comes with
    // the reason in *error.
    support.create = [type](const std::string& record, const std::string& link,
                            std::string* error) -> std::unique_ptr<db::DeviceLink> {
        AsynLinkAddress address;
        if (!parseAsynLink(link, &address, error)) {
            return nullptr;
        }
        return std::make_unique<AsynLink>(record, std::move(address), type);
    };
    return support;
}

}  // namespace

extern "C" void devAsynRegister(void) {
    using db::DeviceDirection;
    using db::DeviceValueType;
    db::registerDeviceSupport("asynInt32",
                              asynSupport(DeviceValueType::Int32, DeviceDirection::AsRecordType));
    db::registerDeviceSupport("asynFloat64",
                              asynSupport(DeviceValueType::Float64, DeviceDirection::AsRecordType));
    db::registerDeviceSupport("asynOctetRead",
                              asynSupport(DeviceValueType::Octet, DeviceDirection::Input));
    db::registerDeviceSupport("asynOctetWrite",
                              asynSupport(DeviceValueType::Octet, DeviceDirection::Output));
}

extern "C" {
// Exports the function under the name by which an IOC's registrar entry finds it.
epicsExportRegistrar(devAsynRegister);
}
