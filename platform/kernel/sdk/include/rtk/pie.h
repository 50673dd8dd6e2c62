#ifndef __RTK_PIE_H__
#define __RTK_PIE_H__

#include <common/rt_type.h>

typedef uint32 rtk_pie_phase_t;

int32 rtk_pie_blockLookupEnable_set(uint32 unit, uint32 block_idx, rtk_enable_t enable);
int32 rtk_pie_phase_set(uint32 unit, uint32 block_idx, rtk_pie_phase_t phase);

#endif
