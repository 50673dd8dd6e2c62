#ifndef __COMMON_DEBUG_RT_LOG_H__
#define __COMMON_DEBUG_RT_LOG_H__

#include <common/rt_type.h>

#define LOG_LEVEL_MAJOR_ERR	2

/* Switches of the init-time messages and of the SDK error reports. */
extern uint32 log_initMsgEn;
extern uint32 log_initErrEn;

/* 0 when the line was written, nonzero when the SDK's log filter dropped it. */
int32 rt_log(uint32 level, uint64 module, const char *format, ...) __printf(3, 4);

#endif
