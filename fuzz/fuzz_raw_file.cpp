/* loadRawToFile on files of any content and length, and the round trip through saveRawToFile
   with the element size the first byte chooses: what is loaded is what was written. An element
   count whose byte count wraps is refused before a file is made. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "errlogTest.h"
#include "fuzzCheck.h"
#include "tvxTools.h"

namespace {

std::string& directory() {
    static std::string path;
    return path;
}

std::string pathOf(const char* name) {
    return directory() + "/" + name;
}

void removeDirectory() {
    remove(pathOf("input.raw").c_str());
    remove(pathOf("saved.raw").c_str());
    remove(pathOf("wrapped.raw").c_str());
    rmdir(directory().c_str());
}

struct FreeDeleter {
    void operator()(void* block) const { free(block); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

/* The loaded block, which must hold exactly the size bytes of expected. */
void checkLoad(const std::string& path, const uint8_t* expected, size_t size) {
    void* data = nullptr;
    size_t loaded = 1;
    FUZZ_CHECK(loadRawToFile(path.c_str(), &data, &loaded) == 0, "a readable file loads");
    Block block(data);
    FUZZ_CHECK(block != nullptr, "a loaded file has a block");
    FUZZ_CHECK(loaded == size, "the loaded size is the file's size");
    FUZZ_CHECK(size == 0 || memcmp(block.get(), expected, size) == 0,
               "the loaded bytes are the file's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz_raw_file.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr, "a directory for the raw files");
    directory() = pattern;
    atexit(removeDirectory);
    errlogSetConsole(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = pathOf("input.raw");
    FILE* file = fopen(input.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the fuzzer's directory takes the input file");
    FUZZ_CHECK(fwrite(data, 1, size, file) == size && fclose(file) == 0,
               "the input file is written");
    checkLoad(input, data, size);

    const size_t elemSize = size > 0 ? 1 + data[0] % 8 : 1;
    const size_t elements = size / elemSize;
    const std::string saved = pathOf("saved.raw");
    FUZZ_CHECK(saveRawToFile(saved.c_str(), data, elemSize, elements) == 0,
               "whole elements are saved");
    checkLoad(saved, data, elements * elemSize);

    /* Counts just beyond the largest one whose byte count fits size_t. */
    if (elemSize > 1) {
        const size_t wrapping = SIZE_MAX / elemSize + 1 + (size > 1 ? data[1] : 0);
        const std::string wrapped = pathOf("wrapped.raw");
        struct stat status;
        FUZZ_CHECK(saveRawToFile(wrapped.c_str(), data, elemSize, wrapping) == -1,
                   "%zu elements of %zu bytes are refused", wrapping, elemSize);
        FUZZ_CHECK(stat(wrapped.c_str(), &status) != 0, "a refused save makes no file");
    }
    return 0;
}
