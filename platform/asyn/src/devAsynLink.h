#ifndef INC_devAsynLink_H
#define INC_devAsynLink_H

#include <string>

#include "asynPortDriver.h"
#include "dbDeviceSupport.h"

/* The parts of "@asyn(PORT,ADDR,TIMEOUT)DRVINFO". */
struct AsynLinkAddress {
    std::string port;
    int addr = 0;
    double timeout = 1.0;
    std::string drvInfo;
};

/* False, with the reason in *error, for a malformed link. */
bool parseAsynLink(const std::string& text, AsynLinkAddress* address, std::string* error);

/* A record's link to one parameter of an asynPortDriver. Writes and reads run as the port thread
   runs them: with the port lock held, through the driver's read and write methods. */
class AsynLink : public db::DeviceLink {
  public:
    AsynLink(AsynLinkAddress address, db::DeviceValueType type);

    bool connect(std::string* error) override;
    long read(db::DeviceValue* value) override;
    long write(const db::DeviceValue& value) override;
    void subscribe(Listener listener) override;
    void unsubscribe() override;

  private:
    const AsynLinkAddress address_;
    const db::DeviceValueType type_;
    /* Set by connect, in the thread that runs iocInit, before any other use. */
    asynPortDriver* port_ = nullptr;
    int reason_ = -1;
    int listenerHandle_ = -1;
};

#endif
