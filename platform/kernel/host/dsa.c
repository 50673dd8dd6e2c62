/*
 * The DSA core of 4.19: one tree with one switch, its ports from the device tree, set-up at registration,
 * then the user ports' interfaces with a phylink each. A port whose interface cannot be made is only
 * logged, as 4.19 does: its phylink is destroyed again, the port's pointer to it left stale, its slave
 * pointer cleared, and registration goes on. A registration failing after the interfaces exist leaves them
 * and their phylinks as they are (4.19 has no unwind there). Unregistration runs as 4.19's tree teardown:
 * the master stops handing frames to the switch, each open user port is closed (phylink stop: link down to
 * the MAC; port disable), then each port's phylink is destroyed (the port's pointer to it is left stale)
 * and its interface freed. A user port's transmit hands PTP frames to the driver with BH disabled.
 */
#include <stdlib.h>
#include <string.h>

#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/of.h>
#include <linux/preempt.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <net/dsa.h>

#include <linux/lockdep.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_CHANGES 256
#define MAX_PORTS 64

struct phylink {
	int port;
};

struct port_state {
	/* the port's phylink while it lives; dp->pl outlives it */
	struct phylink *live_pl;
	/* the port's interface while it lives (the core's, also when a failed registration left it) */
	struct net_device *slave;
	/* the error its interface's creation fails with (0: it is made) */
	int fail_create;
	bool open;
	/* the link phylink last resolved */
	bool link_up;
};

/* 4.19's net/dsa gives every port's interface, of any switch, its one set of operations */
static const struct net_device_ops dsa_slave_netdev_ops;

static struct dsa_switch *registered;
/* 4.19's dsa2_mutex, around registration and unregistration (for the lock order only) */
static struct lock_class_key dsa2_mutex;
/* the master hands received frames to the switch's ports */
static bool receiving;
static int fail_after_setup;
static int fail_after_ports;
static struct port_state ports[MAX_PORTS];

static struct net_device *reachable_slave(int port);
static void ts_note_all(void);
static struct kh_phylink_change changes[MAX_CHANGES];
/*
 * What ethtool's timestamping query answered on each port as the last RTNL section ended: an RTNL path can
 * see nothing else, so a different answer now was changed without RTNL.
 */
static struct {
	bool known;
	int err;
	struct ethtool_ts_info info;
} ts_seen[MAX_PORTS];
static size_t change_count;

struct dsa_switch *dsa_switch_alloc(struct device *dev, size_t n)
{
	struct dsa_switch *ds;
	size_t i;

	ds = devm_kzalloc(dev, sizeof(*ds) + n * sizeof(struct dsa_port), GFP_KERNEL);
	if (!ds)
		return NULL;
	ds->dev = dev;
	ds->num_ports = n;
	for (i = 0; i < n; i++) {
		ds->ports[i].ds = ds;
		ds->ports[i].index = (unsigned int)i;
	}
	return ds;
}

static void ports_from_device_tree(struct dsa_switch *ds)
{
	const struct device_node *node = ds->dev->of_node;
	int i;

	for (i = 0; node && i < node->dsa_num_ports; i++) {
		const struct dsa_port_node *pn = &node->dsa_ports[i];
		struct dsa_port *dp;

		if (pn->reg < 0 || (size_t)pn->reg >= ds->num_ports)
			continue;
		dp = &ds->ports[pn->reg];
		dp->name = pn->label;
		dp->type = strcmp(pn->label, "cpu") == 0 ? DSA_PORT_TYPE_CPU : DSA_PORT_TYPE_USER;
	}
}

static void ports_clear(struct dsa_switch *ds)
{
	size_t i;

	for (i = 0; i < ds->num_ports; i++)
		ds->ports[i].type = DSA_PORT_TYPE_UNUSED;
}

static bool user_port(struct dsa_switch *ds, size_t i)
{
	return ds->ports[i].type == DSA_PORT_TYPE_USER && i < MAX_PORTS;
}

static void port_destroy(size_t i)
{
	free(ports[i].live_pl);
	ports[i].live_pl = NULL;
	if (ports[i].slave)
		kh_netdev_free(ports[i].slave);
	ports[i].slave = NULL;
}

/*
 * dsa_slave_create of each user port: the interface, then its phylink. One that fails has its phylink
 * destroyed and its interface freed; dp->pl stays as it was, dp->slave is cleared, the core logs it.
 */
static void ports_create(struct dsa_switch *ds)
{
	size_t i;

	for (i = 0; i < ds->num_ports; i++) {
		struct dsa_port *dp = &ds->ports[i];

		if (!user_port(ds, i))
			continue;
		kh_might_sleep("dsa_slave_create");
		dp->slave = kh_netdev_alloc(dp->name);
		dp->slave->netdev_ops = &dsa_slave_netdev_ops;
		dp->pl = calloc(1, sizeof(*dp->pl));
		if (!dp->pl)
			abort();
		dp->pl->port = (int)i;
		ports[i].live_pl = dp->pl;
		ports[i].slave = dp->slave;
		ports[i].open = false;
		ports[i].link_up = false;
		if (!ports[i].fail_create)
			continue;
		port_destroy(i);
		dp->slave = NULL;
		dev_err(ds->dev, "failed to create slave for port %d.%zu\n", ds->index, i);
	}
}

/* dsa_slave_destroy of each user port: phylink_destroy, then the interface; dp->pl stays as it was. */
static void ports_destroy(struct dsa_switch *ds)
{
	bool unregistered = false;
	size_t i;

	for (i = 0; i < ds->num_ports; i++) {
		struct dsa_port *dp = &ds->ports[i];

		if (!user_port(ds, i) || !dp->slave)
			continue;
		kh_might_sleep("dsa_slave_destroy");
		port_destroy(i);
		/* 4.19's dsa_port_teardown clears the pointer after dsa_slave_destroy, outside RTNL */
		kh_might_sleep("dsa_port_teardown");
		dp->slave = NULL;
		unregistered = true;
	}
	/* unregister_netdev waits for a grace period before the interface goes */
	if (unregistered)
		kh_rcu_grace();
}

static int dsa_switch_add(struct dsa_switch *ds)
{
	size_t i;
	int err;

	ports_from_device_tree(ds);
	for (i = 0; i < ds->num_ports && ds->ports[i].type != DSA_PORT_TYPE_CPU; i++)
		;
	if (i == ds->num_ports) {
		ports_clear(ds);
		return -EINVAL;
	}
	err = ds->ops->setup ? ds->ops->setup(ds) : 0;
	if (!err)
		err = fail_after_setup;
	if (err) {
		ports_clear(ds);
		return err;
	}
	ports_create(ds);
	/* the interfaces and phylinks made so far stay as they are */
	if (fail_after_ports)
		return fail_after_ports;
	registered = ds;
	receiving = true;
	/* register_netdev: the interfaces appear under RTNL */
	ts_note_all();
	return 0;
}

int dsa_register_switch(struct dsa_switch *ds)
{
	int err;

	kh_might_sleep("dsa_register_switch");
	if (registered)
		return -EEXIST;
	kh_lock_acquire(&dsa2_mutex, "dsa2_mutex");
	err = dsa_switch_add(ds);
	kh_lock_release(&dsa2_mutex);
	return err;
}

void dsa_unregister_switch(struct dsa_switch *ds)
{
	size_t i;

	if (registered != ds)
		abort();
	kh_might_sleep("dsa_unregister_switch");
	kh_lock_acquire(&dsa2_mutex, "dsa2_mutex");
	receiving = false;
	rtnl_lock();
	for (i = 0; i < ds->num_ports; i++) {
		if (!user_port(ds, i) || !ports[i].open)
			continue;
		kh_might_sleep("dsa_slave_close");
		if (ports[i].link_up && ds->ops->phylink_mac_link_down)
			ds->ops->phylink_mac_link_down(ds, (int)i, MLO_AN_PHY, PHY_INTERFACE_MODE_NA);
		ports[i].link_up = false;
		if (ds->ops->port_disable)
			ds->ops->port_disable(ds, (int)i, NULL);
		ports[i].open = false;
	}
	rtnl_unlock();
	ports_destroy(ds);
	registered = NULL;
	kh_lock_release(&dsa2_mutex);
}

/* 4.19 hands the change to the port's phylink: one destroyed is a use after free. */
void dsa_port_phylink_mac_change(struct dsa_switch *ds, int port, bool up)
{
	/* what the caller checked before may have changed on another processor by the time the core looks */
	kh_preempt_point("dsa_port_phylink_mac_change");
	if (port < 0 || port >= MAX_PORTS || (size_t)port >= ds->num_ports ||
	    ds->ports[port].pl != ports[port].live_pl || !ports[port].live_pl) {
		kh_fault("phylink_mac_change on port %d, whose phylink was destroyed", port);
		return;
	}
	if (change_count == MAX_CHANGES)
		abort();
	changes[change_count].port = port;
	changes[change_count].up = up;
	change_count++;
	ports[port].link_up = up;
}

int kh_dsa_slave_open(int port)
{
	int err = 0;

	if (!registered || port < 0 || port >= MAX_PORTS || !user_port(registered, (size_t)port) ||
	    !registered->ports[port].slave)
		return -ENODEV;
	rtnl_lock();
	if (registered->ops->port_enable)
		err = registered->ops->port_enable(registered, port, NULL);
	if (!err)
		ports[port].open = true;
	rtnl_unlock();
	return err;
}

bool kh_dsa_receive_loop_frame(int port, const u8 *payload)
{
	if (!registered || !receiving || !registered->ops->port_loop_detected)
		return false;
	kh_softirq_enter();
	registered->ops->port_loop_detected(registered, payload, port);
	kh_softirq_exit();
	return true;
}

bool kh_dsa_receive_ptp_frame(int port, struct sk_buff *skb, unsigned int type)
{
	if (!registered || !receiving) {
		kfree_skb(skb);
		return false;
	}
	/* the tag driver names the port's interface as the frame's */
	if (port >= 0 && (size_t)port < registered->num_ports)
		skb->dev = registered->ports[port].slave;
	kh_softirq_enter();
	if (registered->ops->port_rxtstamp && registered->ops->port_rxtstamp(registered, port, skb, type))
		kh_rx_kept();
	else
		netif_rx(skb);
	kh_softirq_exit();
	return true;
}

/*
 * 4.19's dsa_skb_tx_timestamp, from the port's transmit (dev_queue_xmit holds rcu_read_lock_bh): the frame
 * stands for the clone the core makes, with which it shares its transmit flags.
 */
bool kh_dsa_transmit_ptp_frame(int port, struct sk_buff *skb, unsigned int type)
{
	bool kept = false;

	if (!registered || !kh_dsa_slave(port) || !registered->ops->port_txtstamp)
		return false;
	kh_bh_disable();
	kept = registered->ops->port_txtstamp(registered, port, skb, type);
	kh_bh_enable();
	return kept;
}

/* A user port's interface that user space can reach: made, and not yet freed by unregistration. */
static struct net_device *reachable_slave(int port)
{
	struct net_device *slave = kh_dsa_slave(port);

	return slave && !kh_netdev_freed(slave) ? slave : NULL;
}

static int ts_answer(int port, struct ethtool_ts_info *info)
{
	memset(info, 0, sizeof(*info));
	return registered->ops->get_ts_info ? registered->ops->get_ts_info(registered, port, info) : -EOPNOTSUPP;
}

static void ts_note_all(void)
{
	int port;

	for (port = 0; port < MAX_PORTS; port++) {
		ts_seen[port].known = reachable_slave(port) != NULL;
		if (ts_seen[port].known)
			ts_seen[port].err = ts_answer(port, &ts_seen[port].info);
	}
}

void kh_rtnl_releasing(void)
{
	ASSERT_RTNL();
	ts_note_all();
}

/* ethtool -T on the port's interface: dev_ethtool under RTNL, then dsa_slave_get_ts_info. */
int kh_dsa_port_get_ts_info(int port, struct ethtool_ts_info *info)
{
	int err = -ENODEV;

	rtnl_lock();
	if (reachable_slave(port)) {
		err = ts_answer(port, info);
		if (ts_seen[port].known &&
		    (err != ts_seen[port].err || info->phc_index != ts_seen[port].info.phc_index ||
		     info->so_timestamping != ts_seen[port].info.so_timestamping))
			kh_fault("RTNL: ethtool -T on port %d answers %d (PHC %d) where the last RTNL section left %d "
				 "(PHC %d): changed without rtnl_lock", port, err, info->phc_index,
				 ts_seen[port].err, ts_seen[port].info.phc_index);
	}
	rtnl_unlock();
	return err;
}

/* SIOCSHWTSTAMP on the port's interface: dev_ioctl under RTNL, then dsa_slave_ioctl. */
int kh_dsa_port_hwtstamp_set(int port, struct hwtstamp_config *config)
{
	struct ifreq ifr;
	int err = -ENODEV;

	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_data = (void __user *)config;
	rtnl_lock();
	if (reachable_slave(port))
		err = registered->ops->port_hwtstamp_set ? registered->ops->port_hwtstamp_set(registered, port, &ifr) :
							   -EOPNOTSUPP;
	rtnl_unlock();
	return err;
}

int kh_dsa_port_stp_enable(int port, bool enable)
{
	int err;

	if (!registered)
		return -ENODEV;
	rtnl_lock();
	err = registered->ops->port_stp_enable(registered, port, enable);
	rtnl_unlock();
	return err;
}

struct dsa_switch *kh_dsa_registered(void)
{
	return registered;
}

void kh_dsa_fail_after_setup(int err)
{
	fail_after_setup = err;
}

void kh_dsa_fail_after_ports(int err)
{
	fail_after_ports = err;
}

void kh_dsa_fail_port_create(int port, int err)
{
	if (port < 0 || port >= MAX_PORTS)
		abort();
	ports[port].fail_create = err;
}

struct net_device *kh_dsa_slave(int port)
{
	if (!registered || port < 0 || (size_t)port >= registered->num_ports ||
	    registered->ports[port].type != DSA_PORT_TYPE_USER)
		return NULL;
	return registered->ports[port].slave;
}

struct net_device *kh_dsa_foreign_port_add(const char *name)
{
	struct net_device *dev = kh_netdev_alloc(name);

	dev->netdev_ops = &dsa_slave_netdev_ops;
	return dev;
}

size_t kh_dsa_phylink_changes(const struct kh_phylink_change **out)
{
	*out = changes;
	return change_count;
}

static void dsa_reset(void)
{
	size_t i;

	/* what a failed registration left */
	for (i = 0; i < MAX_PORTS; i++)
		port_destroy(i);
	registered = NULL;
	receiving = false;
	fail_after_setup = 0;
	fail_after_ports = 0;
	change_count = 0;
	memset(ports, 0, sizeof(ports));
	memset(ts_seen, 0, sizeof(ts_seen));
}

static void dsa_leaks(char *buf, size_t size)
{
	if (registered)
		kh_leak_append(buf, size, "dsa: switch registered\n");
}

KH_PART(dsa, dsa_reset, dsa_leaks)
