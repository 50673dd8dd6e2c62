#ifndef __RTK_STP_H__
#define __RTK_STP_H__

#include <common/rt_type.h>

typedef enum rtk_stp_state_e {
	STP_STATE_DISABLED = 0,
	STP_STATE_BLOCKING,
	STP_STATE_LEARNING,
	STP_STATE_FORWARDING,
	STP_STATE_END
} rtk_stp_state_t;

typedef enum rtk_stp_mstiMode_e {
	STP_MSTI_MODE_NORMAL = 0,
	STP_MSTI_MODE_CIST,
	STP_MSTI_MODE_END
} rtk_stp_mstiMode_t;

int32 rtk_stp_mstpState_set(uint32 unit, uint32 msti, rtk_port_t port, rtk_stp_state_t stp_state);
int32 rtk_stp_mstpInstanceMode_get(uint32 unit, rtk_stp_mstiMode_t *pMsti_mode);
int32 rtk_stp_mstpInstanceMode_set(uint32 unit, rtk_stp_mstiMode_t msti_mode);

#endif
