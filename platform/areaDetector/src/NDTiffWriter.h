#ifndef INC_NDTiffWriter_H
#define INC_NDTiffWriter_H

#include <string>

#include "NDArray.h"

/* Writes a 1-D or 2-D monochrome array of 8, 16 or 32-bit integers or of floats as an
   uncompressed TIFF file. False with *error set when the array or the file cannot be written. */
bool writeTiffFile(const NDArray& array, const std::string& fileName, std::string* error);

#endif
