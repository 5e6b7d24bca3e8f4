/* The directories a file plug-in makes for its FILE_PATH. */

#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "asynNDArrayDriver.h"

// A positive pathDepth counts the leading levels that must already exist; a negative one counts
// the trailing levels that may be made. For "/a/b/c", 2 and -1 both create only c. With -5, kept
// is 3 - 5 = -2, raised to 1, so the first level is not created.
asynStatus asynNDArrayDriver::createFilePath(const char* path, int pathDepth) {
    if (pathDepth == 0 || path == nullptr) {
        return asynSuccess;
    }
    const std::string text(path);
    std::vector<std::string> levels;
    size_t start = text.find_first_not_of('/');
    while (start != std::string::npos) {
        const size_t end = text.find('/', start);
        levels.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of('/', end);
    }
    int kept = pathDepth;
    if (kept < 0) {
        kept = static_cast<int>(levels.size()) + pathDepth;
        kept = kept < 1 ? 1 : kept;
    }
    std::string directory = text.compare(0, 1, "/") == 0 ? "/" : "";
    for (size_t level = 0; level < levels.size(); ++level) {
        directory += levels[level];
        // EEXIST counts as success, so repeated calls work.
        if (static_cast<int>(level) >= kept && mkdir(directory.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            return asynError;
        }
        directory += '/';
    }
    return asynSuccess;
}
