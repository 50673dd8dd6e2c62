#ifndef __RTK_TIME_H__
#define __RTK_TIME_H__

#include <common/rt_type.h>

/* A PHY's PTP operation record: the operation and two words the driver always writes as 1. */
typedef struct rtk_time_ptpOperCfg_s {
	uint32 oper;
	uint32 rise_trigger;
	uint32 fall_trigger;
} rtk_time_ptpOperCfg_t;

typedef struct rtk_time_timeStamp_s {
	uint64 sec;
	uint32 nsec;
} rtk_time_timeStamp_t;

/* Identifies a received PTP frame by its message type and sequence number. */
typedef struct rtk_time_ptpIdentifier_s {
	uint32 msgType;
	uint32 sequenceId;
} rtk_time_ptpIdentifier_t;

/* Sign of an adjustment. */
#define RTK_TIME_ADJUST_FORWARD		0
#define RTK_TIME_ADJUST_BACKWARD	1

int32 rtk_time_portRefTime_get(uint32 unit, rtk_port_t port, rtk_time_timeStamp_t *pTimeStamp);
int32 rtk_time_portRefTime_set(uint32 unit, rtk_portmask_t portmask, rtk_time_timeStamp_t timeStamp, uint32 exec);
int32 rtk_time_portRefTimeAdjust_set(uint32 unit, rtk_portmask_t portmask, uint32 sign,
				     rtk_time_timeStamp_t timeStamp, uint32 exec);
int32 rtk_time_portRefTimeFreq_set(uint32 unit, rtk_portmask_t portmask, uint32 freq);
int32 rtk_time_portPtpRefTimeFreqCfg_set(uint32 unit, rtk_port_t port, uint32 freq, uint32 apply);
int32 rtk_time_portPtpOper_set(uint32 unit, rtk_port_t port, rtk_time_ptpOperCfg_t *pOperCfg);
int32 rtk_time_portPtpBcastOper_set(uint32 unit, rtk_portmask_t portmask, uint32 oper);
int32 rtk_time_portPtpEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable);
int32 rtk_time_portPtpInterruptEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable);
int32 rtk_time_portPtpMacAddr_set(uint32 unit, rtk_port_t port, rtk_mac_t *pMac);
int32 rtk_time_portPtpMacAddrRange_set(uint32 unit, rtk_port_t port, uint32 range);
int32 rtk_time_portPtpRxTimestamp_get(uint32 unit, rtk_port_t port, rtk_time_ptpIdentifier_t identifier,
				      rtk_time_timeStamp_t *pTimeStamp);

#endif
