#ifndef __RTK_TRAP_H__
#define __RTK_TRAP_H__

#include <common/rt_type.h>

typedef uint32 rtk_trap_mgmtType_t;
typedef uint32 rtk_mgmt_action_t;

int32 rtk_trap_portMgmtFrameAction_set(uint32 unit, rtk_port_t port, rtk_trap_mgmtType_t frameType,
				       rtk_mgmt_action_t fwdAction);

#endif
