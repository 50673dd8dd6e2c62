#ifndef __COMMON_RT_ERROR_H__
#define __COMMON_RT_ERROR_H__

#include <common/rt_type.h>

#define RT_ERR_OK			0x0
#define RT_ERR_FAILED			0x1
#define RT_ERR_INPUT			0xF001
#define RT_ERR_UNIT_ID			0xF002
#define RT_ERR_PORT_ID			0xF004
#define RT_ERR_NULL_POINTER		0xF007
#define RT_ERR_VLAN_EXIST		0x10004
#define RT_ERR_VLAN_PORT_MBR_NOT_EXIST	0x10005
#define RT_ERR_VLAN_PORT_MBR_EXIST	0x10006
#define RT_ERR_L2_ENTRY_NOTFOUND	0x6000A

/* The name of an SDK result code, for log lines. */
const char *rt_error_numToStr(int32 err_num);

#endif
