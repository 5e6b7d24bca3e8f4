#ifndef INC_NDArrayAttachment_H
#define INC_NDArrayAttachment_H

#include <functional>
#include <string>

#include "NDArray.h"
#include "asynPortDriver.h"

/* A registration on the NDArrayData callbacks of a source port at one address. Deliveries run in
   the source's calling thread; once detach() returns, none is running or will start. */
class NDArrayAttachment {
  public:
    using Target = std::function<void(NDArray* pArray)>;

    NDArrayAttachment(asynPortDriver* source, int addr, Target target);
    ~NDArrayAttachment();

    bool attached() const { return handle >= 0; }
    /* Waits for a delivery in progress in another thread; a delivery may detach its own. */
    void detach();

    NDArrayAttachment(const NDArrayAttachment&) = delete;
    NDArrayAttachment& operator=(const NDArrayAttachment&) = delete;

  private:
    asynPortDriver* source;
    /* The source's name, to check that it still exists when detaching. */
    std::string sourceName;
    int handle;
};

#endif
