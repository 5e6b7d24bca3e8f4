#ifndef INC_devAsynLink_H
#define INC_devAsynLink_H

#include <atomic>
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

/* A record's link to one parameter of an asynPortDriver, as asyn's device supports make it.
   Writes and reads run as the port thread runs them: with the port lock held, through the
   driver's read and write methods; a port that is not connected refuses them, as queueRequest
   does, which the link traces when it starts and when it ends. A refused write or read is
   Disconnected, except for text, which asyn's octet support leaves without alarm (Skipped).
   Every value comes with the status of the driver's call or of the parameter's callback. */
class AsynLink : public db::DeviceLink {
  public:
    AsynLink(std::string record, AsynLinkAddress address, db::DeviceValueType type);
    ~AsynLink() override;
    AsynLink(const AsynLink&) = delete;
    AsynLink& operator=(const AsynLink&) = delete;

    bool connect(std::string* error) override;
    db::DeviceStatus read(db::DeviceValue* value) override;
    db::DeviceStatus write(const db::DeviceValue& value) override;
    void subscribe(Listener listener) override;
    void sendCurrent() override;
    void unsubscribe() override;

  private:
    /* The queueRequest of asyn's device support: false, traced, when the port refuses. */
    bool queueRequest();

    const std::string record_;
    const AsynLinkAddress address_;
    const db::DeviceValueType type_;
    /* Set by connect and subscribe, in the thread that runs iocInit, before any other use. */
    asynPortDriver* port_ = nullptr;
    int reason_ = -1;
    int listenerHandle_ = -1;
    Listener listener_;
    /* Traces with the port's settings once connected. */
    asynUser user_{};
    char errorText_[256] = {};
    std::atomic<bool> refused_{false};
};

#endif
