/* Hardware timestamping: struct hwtstamp_config and the HWTSTAMP_* values from the system's UAPI header. */
#ifndef _KERNEL_LINUX_NET_TSTAMP_H
#define _KERNEL_LINUX_NET_TSTAMP_H

#include <linux/types.h>
#include <linux/socket.h>
#include_next <linux/net_tstamp.h>

#endif
