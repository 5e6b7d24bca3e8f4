#ifndef INC_paramLibrary_H
#define INC_paramLibrary_H

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "asynDriver.h"
#include "asynParamType.h"

/* The parameters of a port: one table of names and types, one list of values per address.
   Not locked: the port lock guards it. */
class ParamLibrary {
  public:
    struct Value {
        bool defined = false;
        bool changed = false;
        epicsInt32 ival = 0;
        double dval = 0.0;
        std::string sval;
        asynStatus status = asynSuccess;
    };

    explicit ParamLibrary(int listCount);

    asynStatus create(int list, const char* name, asynParamType type, int* index);
    asynStatus find(int list, const char* name, int* index) const;
    asynStatus name(int list, int index, const char** name) const;
    asynStatus type(int list, int index, asynParamType* type) const;

    asynStatus setInteger(int list, int index, epicsInt32 value);
    asynStatus setDouble(int list, int index, double value);
    asynStatus setString(int list, int index, const std::string& value);
    /* A new status marks the value changed. */
    asynStatus setStatus(int list, int index, asynStatus status);
    asynStatus getStatus(int list, int index, asynStatus* status) const;
    /* A defined value is returned with the status of the parameter. */
    asynStatus getInteger(int list, int index, epicsInt32* value) const;
    asynStatus getDouble(int list, int index, double* value) const;
    asynStatus getString(int list, int index, std::string* value) const;

    asynStatus checkList(int list) const;
    int count() const { return static_cast<int>(names_.size()); }
    asynParamType typeOf(int index) const { return types_[static_cast<size_t>(index)]; }
    const Value& value(int list, int index) const {
        return lists_[static_cast<size_t>(list)][static_cast<size_t>(index)];
    }

    /* Calls visit(index) for each value changed in the list since the last call, in index
       order, and clears the marks. */
    template <typename Visit>
    void takeChanged(int list, Visit visit);

  private:
    asynStatus check(int list, int index, asynParamType wanted) const;
    /* check, then sets the field of the value and marks it changed if it differs. */
    template <typename T>
    asynStatus store(int list, int index, asynParamType wanted, T Value::*field, const T& value);
    /* check, then a null destination is asynError, a value never set asynParamUndefined and
       any other the parameter's status. */
    template <typename T>
    asynStatus fetch(int list, int index, asynParamType wanted, T Value::*field,
                     T* destination) const;
    Value& slot(int list, int index) {
        return lists_[static_cast<size_t>(list)][static_cast<size_t>(index)];
    }
    void markChanged(int list, int index);

    std::vector<std::string> names_;
    std::vector<asynParamType> types_;
    std::unordered_map<std::string, int> indexByName_;
    std::vector<std::vector<Value>> lists_;
    std::vector<std::vector<int>> changed_;  // indexes marked changed, per list, unordered
};

template <typename Visit>
void ParamLibrary::takeChanged(int list, Visit visit) {
    std::vector<int>& marks = changed_[static_cast<size_t>(list)];
    if (marks.empty()) {
        return;
    }
    std::sort(marks.begin(), marks.end());
    for (int index : marks) {
        slot(list, index).changed = false;
        visit(index);
    }
    marks.clear();
}

#endif
