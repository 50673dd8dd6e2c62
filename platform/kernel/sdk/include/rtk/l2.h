#ifndef __RTK_L2_H__
#define __RTK_L2_H__

#include <common/rt_type.h>

typedef struct rtk_l2_mcastAddr_s {
	uint16 rvid;
	rtk_mac_t mac;
	uint32 fwdIndex;
	rtk_portmask_t portmask;
	uint32 reserved[14];
} rtk_l2_mcastAddr_t;

typedef enum rtk_l2_flushAct_e {
	FLUSH_ACT_FLUSH_ALL_UCAST = 0,
	FLUSH_ACT_FLUSH_DYNM_ONLY,
	FLUSH_ACT_FLUSH_SPECIFIC,
	FLUSH_ACT_END
} rtk_l2_flushAct_t;

typedef struct rtk_l2_flushCfg_s {
	uint32 act;
	uint32 flushByVid;
	uint32 vid;
	uint32 flushByPort;
	uint32 portOrTrunk;
	uint32 port;
	uint32 trunk;
	uint32 flushStaticAddr;
	uint32 flushAddrOnAllUnit;
} rtk_l2_flushCfg_t;

int32 rtk_l2_mcastAddr_add(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr);
int32 rtk_l2_mcastAddr_get(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr);
int32 rtk_l2_mcastAddr_set(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr);
int32 rtk_l2_mcastAddr_del(uint32 unit, rtk_vlan_t vid, rtk_mac_t *pMac);
int32 rtk_l2_ucastAddr_flush(uint32 unit, rtk_l2_flushCfg_t *pConfig);

#endif
