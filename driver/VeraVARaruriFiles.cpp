/* Diagnostic output of one frame as a raw dump and a TIFF file. */

#include <stdio.h>

#include <sstream>
#include <string>

#include "VeraVARaruri.h"
#include "grb_runtime.h"
#include "tvxTools.h"

namespace tvx {

int VeraVARaruri::saveToTIFF(WORD* buff, size_t buffSize) {
    const size_t width = _actualWidth;
    const size_t rowBytes = width * sizeof(WORD);
    size_t height = _actualHeight;
    if (rowBytes == 0) {
        height = 0;
    } else if (buffSize / rowBytes < height) {
        height = buffSize / rowBytes;
    }

    std::ostringstream name;
    name << "img_" << _lastUniqueId;
    char filename[100];
    snprintf(filename, sizeof(filename), "%s.tif", name.str().c_str());
    name << ".raw";

    saveRawToFile(name.str().c_str(), buff, sizeof(WORD), width * height);
    Grb_IoWriteTiff(filename, buff, static_cast<int>(width), static_cast<int>(height), 16, 1);
    return 0;
}

}  // namespace tvx
