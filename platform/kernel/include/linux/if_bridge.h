/* Bridge constants: BRIDGE_VLAN_INFO_* and BR_STATE_* from the system's UAPI header. */
#ifndef _KERNEL_LINUX_IF_BRIDGE_H
#define _KERNEL_LINUX_IF_BRIDGE_H

#include <linux/types.h>
#include <linux/if_ether.h>
#include <linux/in6.h>
#include_next <linux/if_bridge.h>

#endif
