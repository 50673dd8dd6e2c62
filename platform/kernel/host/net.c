/* Interfaces, their lower devices and the inetaddr notifier chain. */
#include <stdlib.h>
#include <string.h>

#include <linux/errno.h>
#include <linux/netdevice.h>
#include <linux/inetdevice.h>
#include <linux/list.h>
#include <linux/rtnetlink.h>
#include <linux/lockdep.h>

#include "kh.h"
#include "kh_internal.h"

struct adjacent {
	struct list_head list;
	struct net_device *dev;
};

static struct notifier_block *inetaddr_chain;
/* interfaces freed in this test case: kept, poisoned, so that a use of one or a frame naming one is caught */
static struct net_device **freed_devs;
static size_t freed_count;
static size_t freed_capacity;

struct net_device *kh_netdev_alloc(const char *name)
{
	struct net_device *dev = calloc(1, sizeof(*dev));

	strncpy(dev->name, name ? name : "", sizeof(dev->name) - 1);
	dev->dev.init_name = dev->name;
	INIT_LIST_HEAD(&dev->lower_list);
	return dev;
}

void kh_netdev_free(struct net_device *dev)
{
	while (!list_empty(&dev->lower_list)) {
		struct adjacent *adj = list_entry(dev->lower_list.next, struct adjacent, list);

		list_del_init(&adj->list);
		free(adj);
	}
	if (freed_count == freed_capacity) {
		freed_capacity = freed_capacity ? 2 * freed_capacity : 64;
		freed_devs = realloc(freed_devs, freed_capacity * sizeof(*freed_devs));
		if (!freed_devs)
			abort();
	}
	freed_devs[freed_count++] = dev;
	POISON(dev, sizeof(*dev));
}

bool kh_netdev_freed(const struct net_device *dev)
{
	size_t i;

	for (i = 0; i < freed_count; i++)
		if (freed_devs[i] == dev)
			return true;
	return false;
}

struct net_device *kh_netdev_add(const char *name, unsigned int flags, unsigned int priv_flags)
{
	struct net_device *dev = kh_netdev_alloc(name);

	dev->flags = flags;
	dev->priv_flags = priv_flags;
	return dev;
}

void kh_netdev_add_lower(struct net_device *upper, struct net_device *lower)
{
	struct adjacent *adj = calloc(1, sizeof(*adj));

	adj->dev = lower;
	list_add_tail(&adj->list, &upper->lower_list);
}

void kh_netdev_del(struct net_device *dev)
{
	kh_netdev_free(dev);
}

void *netdev_lower_get_next(struct net_device *dev, struct list_head **iter)
{
	struct adjacent *adj;

	if (*iter == &dev->lower_list)
		return NULL;
	adj = list_entry(*iter, struct adjacent, list);
	*iter = adj->list.next;
	return adj->dev;
}

/* the chain's rwsem: written by (un)registration, read around each call of the chain */
static struct lock_class_key inetaddr_chain_rwsem;
#define INETADDR_CHAIN_RWSEM "(inetaddr_chain).rwsem"

int register_inetaddr_notifier(struct notifier_block *nb)
{
	struct notifier_block **pos = &inetaddr_chain;
	struct notifier_block *in;

	kh_might_sleep("register_inetaddr_notifier");
	kh_lock_acquire(&inetaddr_chain_rwsem, INETADDR_CHAIN_RWSEM);
	kh_lock_release(&inetaddr_chain_rwsem);
	/* 4.19 links the block in again: its next would point back into the chain, a cycle */
	for (in = inetaddr_chain; in; in = in->next)
		if (in == nb) {
			kh_fault("inetaddr notifier registered twice: the chain would cycle");
			return 0;
		}
	while (*pos && (*pos)->priority >= nb->priority)
		pos = &(*pos)->next;
	nb->next = *pos;
	*pos = nb;
	/* events on other processors reach the block from here on */
	kh_preempt_point("register_inetaddr_notifier");
	return 0;
}

int unregister_inetaddr_notifier(struct notifier_block *nb)
{
	struct notifier_block **pos;

	kh_might_sleep("unregister_inetaddr_notifier");
	kh_lock_acquire(&inetaddr_chain_rwsem, INETADDR_CHAIN_RWSEM);
	kh_lock_release(&inetaddr_chain_rwsem);
	for (pos = &inetaddr_chain; *pos; pos = &(*pos)->next) {
		if (*pos == nb) {
			*pos = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

int kh_inetaddr_event(unsigned long event, struct net_device *dev, __be32 address)
{
	struct in_device in_dev = { dev };
	struct in_ifaddr ifa;
	struct notifier_block *nb;
	int ret = NOTIFY_DONE;

	memset(&ifa, 0, sizeof(ifa));
	ifa.ifa_dev = &in_dev;
	ifa.ifa_local = address;
	ifa.ifa_address = address;
	/* a blocking chain, called with RTNL held */
	rtnl_lock();
	/* __inet_insert_ifa */
	ASSERT_RTNL();
	kh_might_sleep("blocking_notifier_call_chain");
	kh_lock_acquire(&inetaddr_chain_rwsem, INETADDR_CHAIN_RWSEM);
	for (nb = inetaddr_chain; nb; nb = nb->next) {
		ret = nb->notifier_call(nb, event, &ifa);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	kh_lock_release(&inetaddr_chain_rwsem);
	rtnl_unlock();
	return ret;
}

size_t kh_inetaddr_notifiers(void)
{
	size_t n = 0;
	struct notifier_block *nb;

	for (nb = inetaddr_chain; nb; nb = nb->next)
		n++;
	return n;
}

static void net_reset(void)
{
	inetaddr_chain = NULL;
	while (freed_count) {
		freed_count--;
		UNPOISON(freed_devs[freed_count], sizeof(*freed_devs[freed_count]));
		free(freed_devs[freed_count]);
	}
}

static void net_leaks(char *buf, size_t size)
{
	if (inetaddr_chain)
		kh_leak_append(buf, size, "net: %zu inetaddr notifiers registered\n", kh_inetaddr_notifiers());
}

KH_PART(net, net_reset, net_leaks)
