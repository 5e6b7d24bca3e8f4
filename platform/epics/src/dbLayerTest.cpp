#include "dbLayerTest.h"

#include "dbDatabase.h"

namespace dbTest {
namespace {

bool readValue(const std::string& pname, std::string* value) {
    const size_t dot = pname.find('.');
    std::shared_ptr<db::Record> record = db::Database::instance().find(pname.substr(0, dot));
    const std::string field = dot == std::string::npos ? std::string() : pname.substr(dot + 1);
    return record && record->valueText(field, value);
}

}  // namespace

bool getValue(const std::string& pname, std::string* value) {
    return readValue(pname, value);
}

bool waitForValue(const std::string& pname, const std::string& expected, double timeoutSeconds) {
    return db::Database::instance().changes()->waitUntil(timeoutSeconds, [&] {
        std::string value;
        return readValue(pname, &value) && value == expected;
    });
}

std::map<std::string, RecordKind> records() {
    std::map<std::string, RecordKind> kinds;
    for (const std::shared_ptr<db::Record>& record : db::Database::instance().records()) {
        kinds[record->name()] = RecordKind{record->type().name, record->field("DTYP")};
    }
    return kinds;
}

int unconnectedRecords() {
    return db::Database::instance().unconnected();
}

void reset() {
    db::Database::instance().reset();
}

}  // namespace dbTest
