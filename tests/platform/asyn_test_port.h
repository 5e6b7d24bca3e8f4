/*
 * Gives the asyn tests a small port to work on and a recorder for trace output. The port creates
 * its parameters while it is constructed, so their indexes can be used at once. The recorder swaps
 * console output for a listener in its constructor and undoes both in its destructor, so its scope
 * bounds what is collected.
 */
#ifndef INC_asyn_test_port_H
#define INC_asyn_test_port_H

#include <string>
#include <vector>

#include "asynPortDriver.h"
#include "asynPortDriverTest.h"

/* A port with two addresses and one parameter of each kind. */
class TestPort : public asynPortDriver {
  public:
    explicit TestPort(const char* name = "TESTPORT", int addresses = 2)
        : asynPortDriver(name, addresses, asynInt32Mask | asynFloat64Mask | asynOctetMask,
                         asynInt32Mask | asynFloat64Mask | asynOctetMask, ASYN_MULTIDEVICE, 1, 0,
                         0) {
        createParam("INT", asynParamInt32, &intParam);
        createParam("DBL", asynParamFloat64, &doubleParam);
        createParam("STR", asynParamOctet, &stringParam);
        createParam("PTR", asynParamGenericPointer, &pointerParam);
    }
    asynUser* self() { return pasynUserSelf; }

    int intParam = -1;
    int doubleParam = -1;
    int stringParam = -1;
    int pointerParam = -1;
};

/* Collects the trace messages of every port while it lives; keeps them off the console. */
class TraceCapture {
  public:
    TraceCapture() {
        asynTest::setTraceConsole(false);
        handle_ = asynTest::addTraceListener(
            [this](const char* port, int reason, const char* file, int line, const char* text) {
                /* Message holds std::string copies, so the pointers need not outlive the call, but
                   none of the three may be null. */
                messages.push_back({port, reason, file, line, text});
            });
    }
    ~TraceCapture() {
        asynTest::removeTraceListener(handle_);
        asynTest::setTraceConsole(true);
    }
    /* The listener holds this object's address; a copy would remove the same handle a second time. */
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    struct Message {
        std::string port;
        int reason;
        std::string file;
        int line;
        std::string text;
    };
    std::vector<Message> messages;

  private:
    int handle_;
};

#endif
