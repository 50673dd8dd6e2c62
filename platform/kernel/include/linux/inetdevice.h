#ifndef _LINUX_INETDEVICE_H
#define _LINUX_INETDEVICE_H

#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/notifier.h>

struct in_device {
	struct net_device *dev;
};

struct in_ifaddr {
	struct in_ifaddr *ifa_next;
	struct in_device *ifa_dev;
	__be32 ifa_local;
	__be32 ifa_address;
	__be32 ifa_mask;
	unsigned char ifa_prefixlen;
	char ifa_label[IFNAMSIZ];
};

int register_inetaddr_notifier(struct notifier_block *nb);
int unregister_inetaddr_notifier(struct notifier_block *nb);

#endif
