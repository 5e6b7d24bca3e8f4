#ifndef INC_NDAttributeList_H
#define INC_NDAttributeList_H

#include <memory>
#include <mutex>
#include <vector>

#include "NDAttribute.h"

/* The attributes of an array or a driver, in the order they were added; names are unique
   (case sensitive). The list owns its attributes. Safe to use from several threads. */
class NDAttributeList {
  public:
    NDAttributeList();
    ~NDAttributeList();
    /* Takes pAttribute over, replacing an attribute of the same name. */
    int add(NDAttribute* pAttribute);
    /* Sets the value of the attribute of that name, or adds a new one from the driver. */
    NDAttribute* add(const char* pName, const char* pDescription = "",
                     NDAttrDataType_t dataType = NDAttrUndefined, void* pValue = NULL);
    NDAttribute* find(const char* pName);
    /* The attribute after pAttribute, the first for NULL, NULL after the last. */
    NDAttribute* next(NDAttribute* pAttribute);
    int count();
    int remove(const char* pName);
    int clear();
    /* Adds every attribute to pOut, updating the value of those pOut has already. */
    int copy(NDAttributeList* pOut);
    int updateValues();

    NDAttributeList(const NDAttributeList&) = delete;
    NDAttributeList& operator=(const NDAttributeList&) = delete;

  private:
    std::vector<std::unique_ptr<NDAttribute>>::iterator position(const char* pName);

    std::recursive_mutex lock_;
    /* Guarded by lock_. */
    std::vector<std::unique_ptr<NDAttribute>> list_;
};

#endif
