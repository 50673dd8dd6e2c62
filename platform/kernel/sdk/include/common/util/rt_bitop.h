#ifndef __COMMON_UTIL_RT_BITOP_H__
#define __COMMON_UTIL_RT_BITOP_H__

#include <common/rt_type.h>

/* The number of bits set in the first arraySize words of pArray. */
uint32 bitop_numberOfSetBitsInArray(uint32 *pArray, uint32 arraySize);

#endif
