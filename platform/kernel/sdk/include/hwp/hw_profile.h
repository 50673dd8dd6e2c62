/* The SDK's description of the chip: its hardware profile and the unit map. */
#ifndef __HWP_HW_PROFILE_H__
#define __HWP_HW_PROFILE_H__

#include <common/rt_type.h>

typedef struct hwp_identifier_s {
	const char *name;
	uint32 id;
} hwp_identifier_t;

typedef struct hwp_hwProfile_s {
	hwp_identifier_t identifier;
	uint32 unit;
} hwp_hwProfile_t;

extern hwp_hwProfile_t *hwp_myHwProfile;

typedef struct rt_portDescp_s {
	uint8 attr;
	uint8 phy_idx;
	uint8 mac_id;
} rt_portDescp_t;

typedef struct rt_phyDescp_s {
	uint32 chip;
	uint32 mac_id;
} rt_phyDescp_t;

typedef struct rt_hwDescp_s {
	uint8 port_num;
	uint32 phy_num;
	rt_phyDescp_t phy[RTK_MAX_PHY_PER_UNIT];
} rt_hwDescp_t;

typedef struct rt_unitMap_s {
	uint32 min_port;
	uint32 max_port;
	uint32 cpu_port;
	rt_portDescp_t *portDescp[RTK_MAX_NUM_OF_PORTS];
	uint32 phyType[RTK_MAX_NUM_OF_PORTS];
	uint32 ptpPhyPort[RTK_MAX_NUM_OF_PORTS];
	rt_hwDescp_t *hwDescp;
} rt_unitMap_t;

extern rt_unitMap_t unitMapStruct[RTK_MAX_NUM_OF_UNIT];

/* A port number without a port has this descriptor (or none at all). */
extern rt_portDescp_t portDescpEmpty;

#endif
