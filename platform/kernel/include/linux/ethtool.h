/*
 * ethtool: the link-mode bit numbers come from the system's UAPI header. A 4.19 kernel knows the first 52
 * of them, so its link-mode masks are 52 bits wide whatever the system header counts.
 */
#ifndef _KERNEL_LINUX_ETHTOOL_H
#define _KERNEL_LINUX_ETHTOOL_H

#include <linux/types.h>
#include <linux/if.h>

#define __ETHTOOL_LINK_MODE_MASK_NBITS __ethtool_link_mode_mask_nbits_of_system
#include_next <linux/ethtool.h>
#undef __ETHTOOL_LINK_MODE_MASK_NBITS
#define __ETHTOOL_LINK_MODE_MASK_NBITS 52

#define __ETHTOOL_DECLARE_LINK_MODE_MASK(name) DECLARE_BITMAP(name, __ETHTOOL_LINK_MODE_MASK_NBITS)

#endif
