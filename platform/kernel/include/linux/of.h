#ifndef _LINUX_OF_H
#define _LINUX_OF_H

#include <linux/types.h>
#include <linux/mod_devicetable.h>

struct dsa_port_node;

/* Host: a device-tree node carries its compatible string and, for a switch, its "ports" children. */
struct device_node {
	const char *name;
	const char *compatible;
	const struct dsa_port_node *dsa_ports;
	int dsa_num_ports;
};

#endif
