#ifndef _LINUX_NETDEVICE_H
#define _LINUX_NETDEVICE_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/if.h>
#include <linux/notifier.h>
#include <linux/device.h>

/* Private flags of struct net_device (kernel-internal, 4.19 values). */
enum netdev_priv_flags {
	IFF_802_1Q_VLAN = 1 << 0,
	IFF_EBRIDGE = 1 << 1
};

/* Events of the netdevice and inetaddr notifier chains. */
#define NETDEV_UP	0x0001
#define NETDEV_DOWN	0x0002
#define NETDEV_CHANGE	0x0004

struct dsa_port;
struct net_device;

/* The operations of an interface: every DSA core's port has the same (net/dsa's slave operations). */
struct net_device_ops {
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
};

struct net_device {
	char name[IFNAMSIZ];
	unsigned int flags;
	unsigned int priv_flags;
	const struct net_device_ops *netdev_ops;
	struct device dev;
	/* Host: the devices this one is an upper of (a bridge's ports), in order. */
	struct list_head lower_list;
	struct dsa_port *dsa_ptr;
	void *priv;
};

void *netdev_lower_get_next(struct net_device *dev, struct list_head **iter);

#define netdev_for_each_lower_dev(dev, ldev, iter) \
	for (iter = (dev)->lower_list.next, \
	     ldev = netdev_lower_get_next(dev, &(iter)); \
	     ldev; \
	     ldev = netdev_lower_get_next(dev, &(iter)))

static inline void *netdev_priv(const struct net_device *dev)
{
	return dev->priv;
}

static inline const char *netdev_name(const struct net_device *dev)
{
	return dev->name;
}

void netdev_err(const struct net_device *dev, const char *fmt, ...) __printf(2, 3);
void netdev_warn(const struct net_device *dev, const char *fmt, ...) __printf(2, 3);
void netdev_info(const struct net_device *dev, const char *fmt, ...) __printf(2, 3);


/* Hands a received frame to the stack, which owns it from then on. */
struct sk_buff;
/* From softirq or interrupt context. */
int netif_rx(struct sk_buff *skb);
/* From process context: runs the receive softirq the frame raised. */
int netif_rx_ni(struct sk_buff *skb);

/* Waits until every receive handler running now has returned. */
void synchronize_net(void);

#endif
