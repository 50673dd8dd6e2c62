/* The SDK's bit utilities: pure functions, not chip calls, so they are not recorded. */
#include <common/util/rt_bitop.h>

uint32 bitop_numberOfSetBitsInArray(uint32 *pArray, uint32 arraySize)
{
	uint32 count = 0, i;

	for (i = 0; i < arraySize; i++)
		count += (uint32)__builtin_popcount(pArray[i]);
	return count;
}
