#ifndef INC_NDTiffWriter_H
#define INC_NDTiffWriter_H

#include <string>

#include "NDArray.h"

/* Writes a 1-D or 2-D monochrome array of 8, 16 or 32-bit integers or of floats as an
   uncompressed TIFF file, with areaDetector's private tags: NDTimeStamp (65000), NDUniqueId
   (65001), EPICSTSSec (65002), EPICSTSNsec (65003) and one "name:value" text per attribute from
   65010 on. False with *error set when the array or the file cannot be written. */
bool writeTiffFile(const NDArray& array, const std::string& fileName, std::string* error);

#endif
