#ifndef TVX_VERSION_H
#define TVX_VERSION_H

/* The version of this support module, published in DRIVER_VERSION; README.md and
   RELEASE.md quote it. */
#define TVX_DRIVER_VERSION "1.1.0"

#endif
