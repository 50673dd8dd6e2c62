#ifndef __RTK_SWITCH_H__
#define __RTK_SWITCH_H__

#include <common/rt_type.h>

int32 rtk_switch_mgmtMacAddr_get(uint32 unit, rtk_mac_t *pMac);

#endif
