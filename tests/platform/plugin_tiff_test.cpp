#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NDFileTIFF.h"
#include "addriver_test_detector.h"
#include "asynPortDriverTest.h"

namespace {

// Owns a fresh directory for one test and removes it with the files in it. Subdirectories are not
// handled: unlink does not remove them, and rmdir then fails because the directory is not empty.
class TempDir {
  public:
    TempDir() {
        // A writable array rather than a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char pattern[] = "/tmp/plugin_tiff_XXXXXX";
        const char* made = mkdtemp(pattern);
        // mkdtemp returns null on failure, and the fixture's SetUp checks the path for that case.
        path = made ? made : "";
    }
    ~TempDir() {
        for (const std::string& name : entries()) {
            unlink((path + "/" + name).c_str());
        }
        rmdir(path.c_str());
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }
    std::string path;
};

struct TiffContents {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 0;
    uint16_t sampleFormat = 0;
    std::vector<unsigned char> data;
};

// Fills contents from the header fields and then row by row. Returns false if the file cannot be
// opened or a row cannot be read; contents may then be partly filled.
bool readTiff(const std::string& fileName, TiffContents* contents) {
    TIFF* tiff = TIFFOpen(fileName.c_str(), "r");
    if (!tiff) {
        return false;
    }
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &contents->width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &contents->height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &contents->bitsPerSample);
    // The defaulted call supplies the standard value, unsigned integer, when the file has no
    // sample format tag.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &contents->sampleFormat);
    // Size of one row in bytes: 13 pixels of 16 bits give 26, and 7 such rows make a buffer of 182
    // bytes.
    const tmsize_t rowBytes = TIFFScanlineSize(tiff);
    contents->data.resize(static_cast<size_t>(rowBytes) * contents->height);
    bool ok = true;
    // A failed row ends the loop rather than the function, so the file is still closed.
    for (uint32_t y = 0; y < contents->height && ok; ++y) {
        ok = TIFFReadScanline(tiff, contents->data.data() + y * rowBytes, y, 0) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

template <typename T>
bool pixelsMatch(const std::vector<unsigned char>& data, size_t count, int seed) {
    // Checked before memcmp so that it stays within both buffers. For 91 pixels of epicsUInt16 the
    // data must be 182 bytes long.
    if (data.size() != count * sizeof(T)) {
        return false;
    }
    std::vector<T> expected(count);
    fillTestPixels<T>(expected.data(), count, seed);
    // Compares bytes, so floating-point pixels must be bit for bit the same, with no tolerance.
    return memcmp(expected.data(), data.data(), data.size()) == 0;
}

/* A detector and a TIFF writer with blocking callbacks, enabled, saving into a temporary
   directory as img_NNN.tif from number 1. */
class TiffPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "ENABLE_CALLBACKS", 1));
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_PATH", dir.path));
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_NAME", "img"));
        // The template receives the path, the name and the number in that order, so number 1 gives
        // img_001.tif in the directory.
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_TEMPLATE", "%s%s_%3.3d.tif"));
        ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "FILE_NUMBER", 1));
        ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "AUTO_INCREMENT", 1));
        ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "AUTO_SAVE", 1));
    }
    int readInt(const char* drvInfo) {
        epicsInt32 value = -1;
        EXPECT_EQ(asynSuccess, asynTest::readInt32(&tiff, drvInfo, &value));
        return value;
    }
    std::string readText(const char* drvInfo) {
        std::string value;
        EXPECT_EQ(asynSuccess, asynTest::readOctet(&tiff, drvInfo, &value));
        return value;
    }

    // The order of these members matters. The plug-in attaches to the detector's port by name, so
    // the detector is built before it. Destruction runs the other way: plug-in, detector, then the
    // directory with its files.
    TempDir dir;
    TestDetector detector{"TIFFDET"};
    NDFileTIFF tiff{"TIFF1", 5, 1, "TIFFDET", 0, 0, 0};
};

TEST_F(TiffPlugin, WritesEachArrayAsAReadableFile) {
    const struct {
        NDDataType_t type;
        uint16_t bits;
        uint16_t format;
    } cases[] = {
        {NDInt8, 8, SAMPLEFORMAT_INT},        {NDUInt8, 8, SAMPLEFORMAT_UINT},
        {NDInt16, 16, SAMPLEFORMAT_INT},      {NDUInt16, 16, SAMPLEFORMAT_UINT},
        {NDInt32, 32, SAMPLEFORMAT_INT},      {NDUInt32, 32, SAMPLEFORMAT_UINT},
        {NDFloat32, 32, SAMPLEFORMAT_IEEEFP}, {NDFloat64, 64, SAMPLEFORMAT_IEEEFP},
    };
    EXPECT_EQ(1, readInt("FILE_PATH_EXISTS"));
    // The plug-in adds the closing slash, which the template relies on because it puts nothing
    // between path and name.
    EXPECT_EQ(dir.path + "/", readText("FILE_PATH"));
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const size_t width = 13;
        const size_t height = 7;
        // The running number serves as the array's id, and so also as the seed of its pixels.
        ASSERT_TRUE(detector.publish(width, height, c.type, number));
        char expectedName[64];
        snprintf(expectedName, sizeof(expectedName), "img_%3.3d.tif", number);
        const std::string fileName = dir.path + "/" + expectedName;
        EXPECT_EQ(fileName, readText("FULL_FILE_NAME"));
        EXPECT_EQ(0, readInt("WRITE_STATUS"));
        // Advances the local number along with the plug-in's: after the file numbered 1, both must
        // be 2.
        EXPECT_EQ(++number, readInt("FILE_NUMBER"));

        TiffContents contents;
        ASSERT_TRUE(readTiff(fileName, &contents));
        EXPECT_EQ(width, contents.width);
        EXPECT_EQ(height, contents.height);
        EXPECT_EQ(c.bits, contents.bitsPerSample);
        EXPECT_EQ(c.format, contents.sampleFormat);
        // The number has already moved on, so one less is the id this array was published with.
        const int seed = number - 1;
        bool same = false;
        // The pixel type is a template argument and must be known at compile time, hence a branch
        // for each type. The default branch is reached just for NDFloat64.
        switch (c.type) {
            case NDInt8:
                same = pixelsMatch<epicsInt8>(contents.data, width * height, seed);
                break;
            case NDUInt8:
                same = pixelsMatch<epicsUInt8>(contents.data, width * height, seed);
                break;
            case NDInt16:
                same = pixelsMatch<epicsInt16>(contents.data, width * height, seed);
                break;
            case NDUInt16:
                same = pixelsMatch<epicsUInt16>(contents.data, width * height, seed);
                break;
            case NDInt32:
                same = pixelsMatch<epicsInt32>(contents.data, width * height, seed);
                break;
            case NDUInt32:
                same = pixelsMatch<epicsUInt32>(contents.data, width * height, seed);
                break;
            case NDFloat32:
                same = pixelsMatch<epicsFloat32>(contents.data, width * height, seed);
                break;
            default:
                same = pixelsMatch<epicsFloat64>(contents.data, width * height, seed);
                break;
        }
        EXPECT_TRUE(same);
    }
}

TEST_F(TiffPlugin, RefusesTemplatesThatDoNotTakePathNameAndNumber) {
    // The template is used like a printf format with two strings and an int, so each of these
    // would misuse the arguments. Some take too few or too many, some take them in the wrong
    // order, and others expect another type, as %ld and %f do. %*d takes an extra width argument,
    // and %n writes through a pointer instead of printing.
    const char* badTemplates[] = {
        "%s%s.tif",      "%s%s_%d_%d.tif",
        "%d%s%s.tif",    "%s%d%s.tif",
        "%s%s_%ld.tif",  "%s%s_%*d.tif",
        "%s%n%s_%d.tif", "%s%s_%f.tif",
        "%s%s_%d.tif%",  "%s%s_%p.tif",
        "%#s%s_%d.tif",  "%s%s_%#d.tif",
        "%s%s%s_%d.tif", "",
        "plain.tif",
    };
    for (const char* fileTemplate : badTemplates) {
        SCOPED_TRACE(fileTemplate);
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_TEMPLATE", fileTemplate));
        // Publishing still succeeds, as the refusal is reported through the plug-in's own status
        // parameters.
        ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 1));
        EXPECT_EQ(1, readInt("WRITE_STATUS"));
        EXPECT_FALSE(readText("WRITE_MESSAGE").empty());
        // A refused write does not use up a number, so the loop stays at 1 throughout.
        EXPECT_EQ(1, readInt("FILE_NUMBER"));
    }
    EXPECT_TRUE(dir.entries().empty());

    // Widths, precisions, flags, %% and hexadecimal numbers are accepted. The numbers run 1, 2, 3,
    // which gives img_001.tif, then a name where %% prints a percent sign and the 2 is padded to
    // five columns with spaces, since the minus flag overrides the zero, and finally img_3.tif.
    const char* goodTemplates[] = {"%s%s_%3.3d.tif", "%s%s%%_%-05d.tiff", "%s%.3s_%x.tif"};
    for (const char* fileTemplate : goodTemplates) {
        SCOPED_TRACE(fileTemplate);
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_TEMPLATE", fileTemplate));
        ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 1));
        EXPECT_EQ(0, readInt("WRITE_STATUS"));
        // A successful write also clears the message left by the earlier refusals.
        EXPECT_EQ("", readText("WRITE_MESSAGE"));
    }
    EXPECT_EQ(3u, dir.entries().size());
}

// Does not use the fixture, because its SetUp already writes a template.
TEST(TiffPluginDefaults, NoFileTemplateUntilOneIsGiven) {
    TempDir dir;
    TestDetector detector{"TIFFDEF"};
    NDFileTIFF tiff{"TIFFD", 5, 1, "TIFFDEF", 0, 0, 0};
    // A starting text that the read must replace, so an empty result really comes from the
    // plug-in.
    std::string fileTemplate = "unread";
    ASSERT_EQ(asynSuccess, asynTest::readOctet(&tiff, "FILE_TEMPLATE", &fileTemplate));
    EXPECT_EQ("", fileTemplate);
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "ENABLE_CALLBACKS", 1));
    ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_PATH", dir.path));
    ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_NAME", "img"));
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "AUTO_SAVE", 1));
    ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 1));
    epicsInt32 status = 0;
    ASSERT_EQ(asynSuccess, asynTest::readInt32(&tiff, "WRITE_STATUS", &status));
    EXPECT_EQ(1, status);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(TiffPlugin, ReportsArraysAndFilesItCannotWrite) {
    // 64-bit integers are a pixel type the plug-in does not write, and it must say so in the
    // status and message.
    ASSERT_TRUE(detector.publish(4, 4, NDInt64, 1));
    EXPECT_EQ(1, readInt("WRITE_STATUS"));
    EXPECT_FALSE(readText("WRITE_MESSAGE").empty());

    // Setting a directory that does not exist is accepted; FILE_PATH_EXISTS is what tells the
    // client about it.
    ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_PATH", dir.path + "/missing"));
    EXPECT_EQ(0, readInt("FILE_PATH_EXISTS"));
    ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 2));
    EXPECT_EQ(1, readInt("WRITE_STATUS"));
    // The message has to name the path, so that an operator can see which location failed.
    EXPECT_NE(std::string::npos, readText("WRITE_MESSAGE").find("missing"));
    EXPECT_EQ(1, readInt("FILE_NUMBER"));
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(TiffPlugin, CreateDirectoryMakesTheMissingLevelsOfThePath) {
    namespace fs = std::filesystem;
    const struct {
        int depth;
        const char* path;
        bool made;
    } cases[] = {
        {0, "/a/b", false},      // none made
        {-1, "/a/b", false},     // only the last level: a/ is missing too
        {-2, "/c/d", true},      // the last two
        {-100, "/e/f/g", true},  // all but the first, which is there
        {1, "/h/i", true},       // every level below the first
        {100, "/j/k", false},    // none below level 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = dir.path + c.path;
        ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "CREATE_DIR", c.depth));
        ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_PATH", path));
        EXPECT_EQ(c.made, fs::is_directory(path));
        EXPECT_EQ(c.made ? 1 : 0, readInt("FILE_PATH_EXISTS"));
    }
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "CREATE_DIR", -2));
    ASSERT_EQ(asynSuccess, asynTest::writeOctet(&tiff, "FILE_PATH", dir.path + "/c/d"));
    ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 1));
    EXPECT_EQ(0, readInt("WRITE_STATUS"));
    EXPECT_TRUE(fs::is_regular_file(dir.path + "/c/d/img_001.tif"));
}

TEST_F(TiffPlugin, WriteFileWritesTheLastArray) {
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "AUTO_SAVE", 0));
    // No array has arrived yet, so there is nothing to write and the request itself fails.
    EXPECT_EQ(asynError, asynTest::writeInt32(&tiff, "WRITE_FILE", 1));
    EXPECT_EQ(1, readInt("WRITE_STATUS"));

    ASSERT_TRUE(detector.publish(6, 3, NDUInt16, 5));
    ASSERT_TRUE(detector.publish(6, 3, NDUInt16, 6));
    EXPECT_TRUE(dir.entries().empty());
    /* The plug-in's copy outlives the driver's reference. */
    detector.dropPublished();
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "WRITE_FILE", 1));
    // The request reads back as 0 once the file is written, so it acts like a push button.
    EXPECT_EQ(0, readInt("WRITE_FILE"));
    EXPECT_EQ(0, readInt("WRITE_STATUS"));
    TiffContents contents;
    ASSERT_TRUE(readTiff(dir.path + "/img_001.tif", &contents));
    // 6 by 3 gives 18 pixels, and seed 6 is the id of the second array, which shows that the later
    // one was saved. The failed attempt above used no number, so the file is still number 1.
    EXPECT_TRUE(pixelsMatch<epicsUInt16>(contents.data, 18, 6));
}

/* Opens a file for reading with the private tags known, as areaDetector readers do. */
TIFF* openWithPrivateTags(const std::string& fileName) {
    // Static because the lambda must convert to a plain function pointer and therefore cannot
    // capture anything.
    static TIFFExtendProc previous = nullptr;
    const TIFFExtendProc extender = [](TIFF* tiff) {
        // Arrays of char, since the name member of TIFFFieldInfo points to non-const characters.
        // Static storage keeps the names and the table valid after the extender returns.
        static char names[][16] = {"NDTimeStamp", "NDUniqueId",  "EPICSTSSec",
                                   "EPICSTSNsec", "Attribute_1", "Attribute_2"};
        // Each entry gives the tag, its read and write counts, its type and its name. The count is
        // fixed at 1 and not passed along, so TIFFGetField takes just the address of the value.
        static const TIFFFieldInfo fields[] = {
            {65000, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, names[0]},
            {65001, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, names[1]},
            {65002, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, names[2]},
            {65003, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, names[3]},
            {65010, 1, 1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, names[4]},
            {65011, 1, 1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, names[5]},
        };
        TIFFMergeFieldInfo(tiff, fields, sizeof fields / sizeof fields[0]);
        // Calls the extender that was installed before, so that tags registered by others stay
        // known.
        if (previous) {
            previous(tiff);
        }
    };
    // libtiff calls the extender while it opens a file, so it must be in place before TIFFOpen. It
    // is taken out again right after: if it stayed, the next call would store it as its own
    // predecessor and it would call itself without end.
    previous = TIFFSetTagExtender(extender);
    TIFF* tiff = TIFFOpen(fileName.c_str(), "r");
    TIFFSetTagExtender(previous);
    return tiff;
}

TEST_F(TiffPlugin, FilesCarryTheArraysTimeIdAndAttributes) {
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "AUTO_SAVE", 0));
    epicsInt32 gain = -3;
    detector.attributes()->add("Gain", "", NDAttrInt32, &gain);
    detector.attributes()->add("Model", "", NDAttrString, const_cast<char*>("GS head"));
    ASSERT_TRUE(detector.publish(6, 3, NDUInt16, 7));
    // Still the array that was saved, as nothing is published after it, so its times can be
    // compared with the file's.
    const NDArray* published = detector.published();
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&tiff, "WRITE_FILE", 1));

    TIFF* file = openWithPrivateTags(dir.path + "/img_001.tif");
    ASSERT_NE(nullptr, file);
    double timeStamp = 0;
    uint32_t uniqueId = 0;
    uint32_t sec = 0;
    uint32_t nsec = 0;
    char* first = nullptr;
    char* second = nullptr;
    EXPECT_EQ(1, TIFFGetField(file, 65000, &timeStamp));
    EXPECT_EQ(1, TIFFGetField(file, 65001, &uniqueId));
    EXPECT_EQ(1, TIFFGetField(file, 65002, &sec));
    EXPECT_EQ(1, TIFFGetField(file, 65003, &nsec));
    EXPECT_EQ(1, TIFFGetField(file, 65010, &first));
    EXPECT_EQ(1, TIFFGetField(file, 65011, &second));
    EXPECT_EQ(published->timeStamp, timeStamp);
    EXPECT_EQ(7u, uniqueId);
    EXPECT_EQ(published->epicsTS.secPastEpoch, sec);
    EXPECT_EQ(published->epicsTS.nsec, nsec);
    EXPECT_NE(0u, sec);
    // Attributes are stored as "name:value" text in the order they were added, one tag each from
    // 65010 upwards.
    EXPECT_STREQ("Gain:-3", first);
    EXPECT_STREQ("Model:GS head", second);
    // Closed last, because the two attribute texts belong to the open file and become invalid with
    // it.
    TIFFClose(file);
}

}  // namespace
