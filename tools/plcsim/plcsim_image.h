/* The layout of plcsim's image file (--image): the simulator's tables as they stand in memory,
 * shared with the file, so that they outlive the process however it ends and a test can seed
 * or inspect them. Native byte order; C and C++. */
#ifndef PLCSIM_IMAGE_H
#define PLCSIM_IMAGE_H

#include <stdint.h>

#define PLCSIM_TABLE_SIZE 65536
/* The 32-bit counters of --delta: counter n at Modbus address PLCSIM_COUNTER_BASE + n. */
#define PLCSIM_COUNTER_BASE 0xFC00
#define PLCSIM_COUNTERS 1024

typedef struct PlcsimImage {
    uint8_t coils[PLCSIM_TABLE_SIZE];
    uint8_t discrete_inputs[PLCSIM_TABLE_SIZE];
    uint16_t holding[PLCSIM_TABLE_SIZE];
    uint16_t input[PLCSIM_TABLE_SIZE];
    uint32_t counters[PLCSIM_COUNTERS];
} PlcsimImage;

#endif
