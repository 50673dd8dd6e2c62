#ifndef __RTK_TIME_H__
#define __RTK_TIME_H__

#include <common/rt_type.h>

/* A PHY's PTP operation record: the operation and two words the driver always writes as 1. */
typedef struct rtk_time_ptpOperCfg_s {
	uint32 oper;
	uint32 rise_trigger;
	uint32 fall_trigger;
} rtk_time_ptpOperCfg_t;

#endif
