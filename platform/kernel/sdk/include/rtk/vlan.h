#ifndef __RTK_VLAN_H__
#define __RTK_VLAN_H__

#include <common/rt_type.h>

typedef enum rtk_vlanType_e {
	INNER_VLAN = 0,
	OUTER_VLAN,
	VLAN_TYPE_END
} rtk_vlanType_t;

typedef enum rtk_vlan_pbVlan_mode_e {
	PBVLAN_MODE_UNTAG_AND_PRITAG = 0,
	PBVLAN_MODE_UNTAG_ONLY,
	PBVLAN_MODE_ALL_PKT,
	PBVLAN_MODE_END
} rtk_vlan_pbVlan_mode_t;

int32 rtk_vlan_create(uint32 unit, rtk_vlan_t vid);
int32 rtk_vlan_port_add(uint32 unit, rtk_vlan_t vid, rtk_port_t port, uint32 is_untag);
int32 rtk_vlan_port_del(uint32 unit, rtk_vlan_t vid, rtk_port_t port);
int32 rtk_vlan_portPvidMode_set(uint32 unit, rtk_port_t port, rtk_vlanType_t type,
				rtk_vlan_pbVlan_mode_t mode);
int32 rtk_vlan_portPvid_set(uint32 unit, rtk_port_t port, rtk_vlanType_t type, uint32 pvid);

#endif
