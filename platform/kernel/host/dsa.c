/* The DSA core: one tree with one switch, its ports from the device tree, set-up at registration. */
#include <stdlib.h>
#include <string.h>

#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/of.h>
#include <net/dsa.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_CHANGES 256

/* phylink is opaque to drivers: a user port's pl only needs to be there. */
static char phylink_of_user_ports;
static struct dsa_switch *registered;
static int fail_after_setup;
static struct kh_phylink_change changes[MAX_CHANGES];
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

	for (i = 0; i < ds->num_ports; i++) {
		if (ds->ports[i].type == DSA_PORT_TYPE_USER && ds->ports[i].slave)
			kh_netdev_free(ds->ports[i].slave);
		ds->ports[i].slave = NULL;
		ds->ports[i].pl = NULL;
		ds->ports[i].type = DSA_PORT_TYPE_UNUSED;
	}
}

int dsa_register_switch(struct dsa_switch *ds)
{
	size_t i;
	int err;

	if (registered)
		return -EEXIST;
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
	for (i = 0; i < ds->num_ports; i++) {
		struct dsa_port *dp = &ds->ports[i];

		if (dp->type != DSA_PORT_TYPE_USER)
			continue;
		dp->slave = kh_netdev_alloc(dp->name);
		dp->slave->priv = dp;
		dp->pl = (struct phylink *)&phylink_of_user_ports;
	}
	registered = ds;
	return 0;
}

void dsa_unregister_switch(struct dsa_switch *ds)
{
	if (registered != ds)
		abort();
	ports_clear(ds);
	registered = NULL;
}

struct dsa_switch *dsa_switch_find(int tree_index, int sw_index)
{
	return tree_index == 0 && sw_index == 0 ? registered : NULL;
}

void dsa_port_phylink_mac_change(struct dsa_switch *ds, int port, bool up)
{
	if (change_count == MAX_CHANGES)
		abort();
	changes[change_count].port = port;
	changes[change_count].up = up;
	change_count++;
}

bool dsa_slave_dev_check(const struct net_device *dev)
{
	return dev->priv != NULL;
}

struct dsa_port *dsa_slave_to_port(const struct net_device *dev)
{
	return dev->priv;
}

struct dsa_switch *kh_dsa_registered(void)
{
	return registered;
}

void kh_dsa_fail_after_setup(int err)
{
	fail_after_setup = err;
}

struct net_device *kh_dsa_slave(int port)
{
	if (!registered || port < 0 || (size_t)port >= registered->num_ports ||
	    registered->ports[port].type != DSA_PORT_TYPE_USER)
		return NULL;
	return registered->ports[port].slave;
}

size_t kh_dsa_phylink_changes(const struct kh_phylink_change **out)
{
	*out = changes;
	return change_count;
}

static void dsa_reset(void)
{
	registered = NULL;
	fail_after_setup = 0;
	change_count = 0;
}

static void dsa_leaks(char *buf, size_t size)
{
	if (registered)
		kh_leak_append(buf, size, "dsa: switch registered\n");
}

KH_PART(dsa, dsa_reset, dsa_leaks)
