/*
 * Owns a set of attributes in insertion order, with names compared exactly, including case. The
 * public methods take a recursive mutex around their work on the list. The pointers handed out by
 * add(), find() and next() still belong to the list and become invalid once the attribute is
 * replaced, removed or cleared.
 */
#include "NDAttributeList.h"

#include <string.h>

NDAttributeList::NDAttributeList() = default;

NDAttributeList::~NDAttributeList() = default;

// Linear search that returns end() when the name is absent. The caller must hold lock_ and keep it
// while using the iterator.
std::vector<std::unique_ptr<NDAttribute>>::iterator NDAttributeList::position(const char* pName) {
    auto it = list_.begin();
    while (it != list_.end() && strcmp((*it)->getName(), pName) != 0) {
        ++it;
    }
    return it;
}

// Takes ownership of pAttribute. An attribute of the same name is destroyed, and the new one goes
// to the end instead of into the old place.
int NDAttributeList::add(NDAttribute* pAttribute) {
    if (!pAttribute) {
        return ND_ERROR;
    }
    std::unique_ptr<NDAttribute> owned(pAttribute);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = position(pAttribute->getName());
    if (found != list_.end()) {
        list_.erase(found);
    }
    list_.push_back(std::move(owned));
    return ND_SUCCESS;
}

NDAttribute* NDAttributeList::add(const char* pName, const char* pDescription,
                                  NDAttrDataType_t dataType, void* pValue) {
    if (!pName) {
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = position(pName);
    // A known name keeps its object and so its address; only the value is set, and pDescription
    // and dataType are ignored.
    if (found != list_.end()) {
        (*found)->setValue(pValue);
        return found->get();
    }
    list_.push_back(std::make_unique<NDAttribute>(pName, pDescription, NDAttrSourceDriver, "Driver",
                                                  dataType, pValue));
    return list_.back().get();
}

NDAttribute* NDAttributeList::find(const char* pName) {
    if (!pName) {
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = position(pName);
    return found == list_.end() ? NULL : found->get();
}

NDAttribute* NDAttributeList::next(NDAttribute* pAttribute) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!pAttribute) {
        return list_.empty() ? NULL : list_.front().get();
    }
    // Writing i + 1 < size() instead of i < size() - 1 avoids unsigned wraparound on an empty
    // list. The last attribute, or one not in the list, yields NULL and ends the iteration.
    for (size_t i = 0; i + 1 < list_.size(); ++i) {
        if (list_[i].get() == pAttribute) {
            return list_[i + 1].get();
        }
    }
    return NULL;
}

int NDAttributeList::count() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(list_.size());
}

int NDAttributeList::remove(const char* pName) {
    if (!pName) {
        return ND_ERROR;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = position(pName);
    if (found == list_.end()) {
        return ND_ERROR;
    }
    list_.erase(found);
    return ND_SUCCESS;
}

int NDAttributeList::clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    list_.clear();
    return ND_SUCCESS;
}

// Merges into pOut: same names get the new value, missing ones are cloned and handed over to pOut,
// and attributes that only pOut has remain.
int NDAttributeList::copy(NDAttributeList* pOut) {
    if (!pOut) {
        return ND_ERROR;
    }
    if (pOut == this) {
        return ND_SUCCESS;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const std::unique_ptr<NDAttribute>& attribute : list_) {
        NDAttribute* existing = pOut->find(attribute->getName());
        NDAttribute* copied = attribute->copy(existing);
        if (!existing) {
            pOut->add(copied);
        }
    }
    return ND_SUCCESS;
}

int NDAttributeList::updateValues() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const std::unique_ptr<NDAttribute>& attribute : list_) {
        attribute->updateValue();
    }
    return ND_SUCCESS;
}
