/*
 * Stores a port's parameters as a table: names and types are shared by all addresses, and each
 * address has its own list of values. An index returned by create or find selects the same
 * parameter in names_, types_ and every list, so these must grow together. The setters go through
 * store and the getters through fetch, and both validate with check before touching a value.
 * Changes collect in changed_ until takeChanged drains them. Callers hold the port lock
 * throughout.
 */
#include "paramLibrary.h"

#include <algorithm>

// listCount must not be negative, since the cast would turn it into a huge size.
ParamLibrary::ParamLibrary(int listCount)
    : lists_(static_cast<size_t>(listCount)), changed_(static_cast<size_t>(listCount)) {}

asynStatus ParamLibrary::checkList(int list) const {
    return list >= 0 && static_cast<size_t>(list) < lists_.size() ? asynSuccess
                                                                  : asynParamInvalidList;
}

// Tests the list, then the index, then the type; typeOf doesn't check its index, so the type must
// come last. Passing asynParamNotDefined as wanted accepts a parameter of whatever type.
asynStatus ParamLibrary::check(int list, int index, asynParamType wanted) const {
    if (checkList(list) != asynSuccess) {
        return asynParamInvalidList;
    }
    if (index < 0 || static_cast<size_t>(index) >= names_.size()) {
        return asynParamBadIndex;
    }
    if (wanted != asynParamNotDefined && typeOf(index) != wanted) {
        return asynParamWrongType;
    }
    return asynSuccess;
}

// The list is only checked for range, as the parameter is added to every list. With two parameters
// present, the next gets index 2 everywhere.
asynStatus ParamLibrary::create(int list, const char* name, asynParamType type, int* index) {
    if (checkList(list) != asynSuccess) {
        return asynParamInvalidList;
    }
    if (name == nullptr || index == nullptr || type <= asynParamNotDefined ||
        type > asynParamGenericPointer) {
        return asynError;
    }
    auto found = indexByName_.find(name);
    // An existing name still yields its index, and its first type stands whatever type is asked
    // for now.
    if (found != indexByName_.end()) {
        *index = found->second;
        return asynParamAlreadyExists;
    }
    *index = static_cast<int>(names_.size());
    names_.emplace_back(name);
    types_.push_back(type);
    indexByName_.emplace(name, *index);
    // Keeps each list as long as names_, which lets check test an index against names_ alone.
    for (auto& values : lists_) {
        values.emplace_back();
    }
    return asynSuccess;
}

asynStatus ParamLibrary::find(int list, const char* name, int* index) const {
    if (checkList(list) != asynSuccess) {
        return asynParamInvalidList;
    }
    if (name == nullptr || index == nullptr) {
        return asynError;
    }
    auto found = indexByName_.find(name);
    if (found == indexByName_.end()) {
        return asynParamNotFound;
    }
    *index = found->second;
    return asynSuccess;
}

asynStatus ParamLibrary::name(int list, int index, const char** name) const {
    asynStatus status = check(list, index, asynParamNotDefined);
    if (status == asynSuccess && name == nullptr) {
        status = asynError;
    }
    // The pointer leads into names_, so it is good only until a later create, which may move the
    // strings.
    if (status == asynSuccess) {
        *name = names_[static_cast<size_t>(index)].c_str();
    }
    return status;
}

asynStatus ParamLibrary::type(int list, int index, asynParamType* type) const {
    asynStatus status = check(list, index, asynParamNotDefined);
    if (status == asynSuccess && type == nullptr) {
        status = asynError;
    }
    if (status == asynSuccess) {
        *type = typeOf(index);
    }
    return status;
}

void ParamLibrary::markChanged(int list, int index) {
    Value& v = slot(list, index);
    // The flag keeps an index from entering changed_ twice: setting 5 and then 6 leaves one entry,
    // and takeChanged visits it once, with 6 stored.
    if (!v.changed) {
        v.changed = true;
        changed_[static_cast<size_t>(list)].push_back(index);
    }
}

template <typename T>
asynStatus ParamLibrary::store(int list, int index, asynParamType wanted, T Value::*field,
                               const T& value) {
    const asynStatus status = check(list, index, wanted);
    if (status != asynSuccess) {
        return status;
    }
    Value& v = slot(list, index);
    // The first set counts as a change even if it equals the initial value, so setting 0 on a new
    // integer marks it and setting 0 again doesn't. NaN differs from itself, so each set of NaN
    // marks the value. The parameter's status is left as it was.
    if (!v.defined || v.*field != value) {
        v.*field = value;
        v.defined = true;
        markChanged(list, index);
    }
    return asynSuccess;
}

asynStatus ParamLibrary::setInteger(int list, int index, epicsInt32 value) {
    return store(list, index, asynParamInt32, &Value::ival, value);
}

asynStatus ParamLibrary::setDouble(int list, int index, double value) {
    return store(list, index, asynParamFloat64, &Value::dval, value);
}

asynStatus ParamLibrary::setString(int list, int index, const std::string& value) {
    return store(list, index, asynParamOctet, &Value::sval, value);
}

template <typename T>
asynStatus ParamLibrary::fetch(int list, int index, asynParamType wanted, T Value::*field,
                               T* destination) const {
    const asynStatus status = check(list, index, wanted);
    if (status != asynSuccess) {
        return status;
    }
    if (destination == nullptr) {
        return asynError;
    }
    const Value& v = value(list, index);
    // An undefined value leaves the destination untouched. Otherwise it is written even if the
    // returned status is an error, so a caller can have both.
    if (!v.defined) {
        return asynParamUndefined;
    }
    *destination = v.*field;
    return v.status;
}

asynStatus ParamLibrary::setStatus(int list, int index, asynStatus status) {
    const asynStatus checked = check(list, index, asynParamNotDefined);
    if (checked != asynSuccess) {
        return checked;
    }
    // Setting a status doesn't define the value: a parameter never set is marked changed here, yet
    // fetch still returns asynParamUndefined for it.
    Value& v = slot(list, index);
    if (v.status != status) {
        v.status = status;
        markChanged(list, index);
    }
    return asynSuccess;
}

asynStatus ParamLibrary::getStatus(int list, int index, asynStatus* status) const {
    asynStatus checked = check(list, index, asynParamNotDefined);
    if (checked == asynSuccess && status == nullptr) {
        checked = asynError;
    }
    if (checked == asynSuccess) {
        *status = value(list, index).status;
    }
    return checked;
}

asynStatus ParamLibrary::getInteger(int list, int index, epicsInt32* value) const {
    return fetch(list, index, asynParamInt32, &Value::ival, value);
}

asynStatus ParamLibrary::getDouble(int list, int index, double* value) const {
    return fetch(list, index, asynParamFloat64, &Value::dval, value);
}

asynStatus ParamLibrary::getString(int list, int index, std::string* value) const {
    return fetch(list, index, asynParamOctet, &Value::sval, value);
}
