/*
 * Checks single attributes first and then lists of them. A value is stored with a type and read
 * back through conversions, which work between numeric types but not between numbers and strings.
 * The list tests follow two lists through adding, copying and removing, watching the order of
 * names and whether an existing attribute object survives an update.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NDArray.h"

namespace {

std::vector<std::string> names(NDAttributeList& list) {
    std::vector<std::string> all;
    // Passing null to next yields the first attribute, and null comes back after the last, so an
    // empty list gives an empty vector.
    for (NDAttribute* a = list.next(nullptr); a != nullptr; a = list.next(a)) {
        all.push_back(a->getName());
    }
    return all;
}

TEST(NDAttributeTest, NumbersReadBackInAnyNumericTypeStringsOnlyAsStrings) {
    epicsInt16 temperature = -12;
    double exposure = 0.75;
    NDAttribute number("Temp", "sensor", NDAttrSourceDriver, "Driver", NDAttrInt16, &temperature);
    NDAttribute real("Exposure", "", NDAttrSourceParam, "ACQ_TIME", NDAttrFloat64, &exposure);
    NDAttribute text("Model", "", NDAttrSourceConst, "", NDAttrString, const_cast<char*>("GS"));

    double asDouble = 0;
    epicsInt64 asLong = 0;
    epicsInt32 asInt = 0;
    EXPECT_EQ(ND_SUCCESS, number.getValue(NDAttrFloat64, &asDouble));
    EXPECT_EQ(-12.0, asDouble);
    EXPECT_EQ(ND_SUCCESS, number.getValue(NDAttrInt64, &asLong));
    EXPECT_EQ(-12, asLong);
    EXPECT_EQ(ND_SUCCESS, real.getValue(NDAttrInt32, &asInt));
    // 0.75 is cut off to 0 and not rounded to 1.
    EXPECT_EQ(0, asInt);
    EXPECT_EQ(ND_ERROR, text.getValue(NDAttrInt32, &asInt));

    std::string value;
    // Exactly enough for the two letters of GS and the terminator.
    char buffer[3];
    EXPECT_EQ(ND_ERROR, number.getValue(value));
    EXPECT_EQ(ND_SUCCESS, text.getValue(value));
    EXPECT_EQ("GS", value);
    EXPECT_EQ(ND_SUCCESS, text.getValue(NDAttrString, buffer, sizeof buffer));
    EXPECT_STREQ("GS", buffer);

    NDAttrDataType_t type = NDAttrUndefined;
    size_t size = 0;
    EXPECT_EQ(ND_SUCCESS, text.getValueInfo(&type, &size));
    EXPECT_EQ(NDAttrString, type);
    // The size of a string counts its terminator, so GS takes 3 bytes.
    EXPECT_EQ(3u, size);
    EXPECT_EQ(ND_SUCCESS, number.getValueInfo(&type, &size));
    EXPECT_EQ(NDAttrInt16, type);
    EXPECT_EQ(2u, size);
    /* The type is fixed by the first value. */
    EXPECT_EQ(ND_ERROR, number.setDataType(NDAttrFloat64));
    EXPECT_STREQ("ACQ_TIME", real.getSource());
    EXPECT_STREQ("PARAM", NDAttribute::attrSourceString(NDAttrSourceParam));
}

TEST(NDAttributeListTest, NamesAreUniqueAndCopiesUpdateWhatIsThere) {
    NDAttributeList driver;
    epicsInt32 one = 1;
    epicsInt32 two = 2;
    driver.add("Counter", "", NDAttrInt32, &one);
    driver.add("Model", "", NDAttrString, const_cast<char*>("GS"));
    // The name is already there, so the value changes in place: the count stays 2, and Counter
    // keeps its position ahead of Model.
    driver.add("Counter", "", NDAttrInt32, &two);
    EXPECT_EQ(2, driver.count());
    EXPECT_EQ((std::vector<std::string>{"Counter", "Model"}), names(driver));
    epicsInt32 value = 0;
    driver.find("Counter")->getValue(NDAttrInt32, &value);
    EXPECT_EQ(2, value);
    // Names are compared with regard to case.
    EXPECT_EQ(nullptr, driver.find("counter"));

    NDAttributeList array;
    array.add("Counter", "", NDAttrInt32, &one);
    // Kept to show that copying writes into the existing object, so pointers held by others remain
    // usable.
    NDAttribute* kept = array.find("Counter");
    array.add(new NDAttribute("Own", "", NDAttrSourceDriver, "", NDAttrInt32, &one));
    ASSERT_EQ(ND_SUCCESS, driver.copy(&array));
    EXPECT_EQ(kept, array.find("Counter"));
    kept->getValue(NDAttrInt32, &value);
    EXPECT_EQ(2, value);
    // Copying is not replacing: Own, which the source lacks, stays where it was, and Model is
    // appended at the end.
    EXPECT_EQ((std::vector<std::string>{"Counter", "Own", "Model"}), names(array));

    /* Adding an attribute object replaces the one of its name. */
    array.add(new NDAttribute("Own", "", NDAttrSourceDriver, "", NDAttrInt32, &two));
    EXPECT_EQ(3, array.count());
    EXPECT_EQ(ND_SUCCESS, array.remove("Own"));
    EXPECT_EQ(ND_ERROR, array.remove("Own"));
    EXPECT_EQ(ND_SUCCESS, array.clear());
    EXPECT_EQ(0, array.count());
    // After clear the first step of an iteration already returns null.
    EXPECT_EQ(nullptr, array.next(nullptr));
}

}  // namespace
