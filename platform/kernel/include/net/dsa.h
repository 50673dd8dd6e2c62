/*
 * The DSA core of the chip vendor's 4.19 kernel: the mainline structures with the vendor's three switch
 * operations (port_stp_enable, port_bridge_flags, port_loop_detected), a VLAN add that answers, and no
 * separate VLAN prepare step.
 */
#ifndef _NET_DSA_H
#define _NET_DSA_H

#include <linux/types.h>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/ethtool.h>
#include <linux/netdevice.h>
#include <linux/notifier.h>
#include <linux/phy.h>
#include <linux/phylink.h>
#include <net/switchdev.h>

struct sk_buff;
struct ifreq;
struct device;
struct device_node;
struct dsa_switch;
struct dsa_switch_tree;

enum dsa_tag_protocol {
	DSA_TAG_PROTO_NONE = 0,
	DSA_TAG_PROTO_BRCM,
	DSA_TAG_PROTO_BRCM_PREPEND,
	DSA_TAG_PROTO_DSA,
	DSA_TAG_PROTO_EDSA,
	DSA_TAG_PROTO_GSWIP,
	DSA_TAG_PROTO_KSZ,
	DSA_TAG_PROTO_LAN9303,
	DSA_TAG_PROTO_MTK,
	DSA_TAG_PROTO_QCA,
	DSA_TAG_PROTO_RTL93XX,
	DSA_TAG_PROTO_TRAILER,
	DSA_TAG_LAST
};

#define DSA_MAX_SWITCHES	4

struct dsa_port {
	union {
		struct net_device *master;
		struct net_device *slave;
	};
	struct dsa_switch_tree *dst;
	enum {
		DSA_PORT_TYPE_UNUSED = 0,
		DSA_PORT_TYPE_CPU,
		DSA_PORT_TYPE_DSA,
		DSA_PORT_TYPE_USER
	} type;
	struct dsa_switch *ds;
	unsigned int index;
	const char *name;
	const struct dsa_port *cpu_dp;
	struct device_node *dn;
	unsigned int ageing_time;
	u8 stp_state;
	struct net_device *bridge_dev;
	struct phylink *pl;
};

struct dsa_switch {
	struct device *dev;
	struct dsa_switch_tree *dst;
	int index;
	struct notifier_block nb;
	void *priv;
	const struct dsa_switch_ops *ops;
	s8 rtable[DSA_MAX_SWITCHES];
	u32 phys_mii_mask;
	unsigned int ageing_time_min;
	unsigned int ageing_time_max;
	unsigned int num_tx_queues;
	size_t num_ports;
	struct dsa_port ports[];
};

static inline struct dsa_port *dsa_to_port(struct dsa_switch *ds, int p)
{
	return &ds->ports[p];
}

static inline bool dsa_is_unused_port(struct dsa_switch *ds, int p)
{
	return dsa_to_port(ds, p)->type == DSA_PORT_TYPE_UNUSED;
}

static inline bool dsa_is_cpu_port(struct dsa_switch *ds, int p)
{
	return dsa_to_port(ds, p)->type == DSA_PORT_TYPE_CPU;
}

static inline bool dsa_is_user_port(struct dsa_switch *ds, int p)
{
	return dsa_to_port(ds, p)->type == DSA_PORT_TYPE_USER;
}

struct dsa_mall_mirror_tc_entry {
	u8 to_local_port;
	bool ingress;
};

typedef int dsa_fdb_dump_cb_t(const unsigned char *addr, u16 vid, bool is_static, void *data);

struct dsa_switch_ops {
	const char *(*probe)(struct device *dsa_dev, struct device *host_dev, int sw_addr, void **priv);
	enum dsa_tag_protocol (*get_tag_protocol)(struct dsa_switch *ds, int port);
	int (*setup)(struct dsa_switch *ds);
	u32 (*get_phy_flags)(struct dsa_switch *ds, int port);
	int (*phy_read)(struct dsa_switch *ds, int port, int regnum);
	int (*phy_write)(struct dsa_switch *ds, int port, int regnum, u16 val);
	void (*adjust_link)(struct dsa_switch *ds, int port, struct phy_device *phydev);
	void (*fixed_link_update)(struct dsa_switch *ds, int port, struct fixed_phy_status *st);
	void (*phylink_validate)(struct dsa_switch *ds, int port, unsigned long *supported,
				 struct phylink_link_state *state);
	int (*phylink_mac_link_state)(struct dsa_switch *ds, int port, struct phylink_link_state *state);
	void (*phylink_mac_config)(struct dsa_switch *ds, int port, unsigned int mode,
				   const struct phylink_link_state *state);
	void (*phylink_mac_an_restart)(struct dsa_switch *ds, int port);
	void (*phylink_mac_link_down)(struct dsa_switch *ds, int port, unsigned int mode,
				      phy_interface_t interface);
	void (*phylink_mac_link_up)(struct dsa_switch *ds, int port, unsigned int mode,
				    phy_interface_t interface, struct phy_device *phydev);
	void (*phylink_fixed_state)(struct dsa_switch *ds, int port, struct phylink_link_state *state);
	void (*get_strings)(struct dsa_switch *ds, int port, u32 stringset, u8 *data);
	void (*get_ethtool_stats)(struct dsa_switch *ds, int port, u64 *data);
	int (*get_sset_count)(struct dsa_switch *ds, int port, int sset);
	void (*get_ethtool_phy_stats)(struct dsa_switch *ds, int port, u64 *data);
	void (*get_wol)(struct dsa_switch *ds, int port, struct ethtool_wolinfo *w);
	int (*set_wol)(struct dsa_switch *ds, int port, struct ethtool_wolinfo *w);
	int (*get_ts_info)(struct dsa_switch *ds, int port, struct ethtool_ts_info *ts);
	int (*suspend)(struct dsa_switch *ds);
	int (*resume)(struct dsa_switch *ds);
	int (*port_enable)(struct dsa_switch *ds, int port, struct phy_device *phy);
	void (*port_disable)(struct dsa_switch *ds, int port, struct phy_device *phy);
	int (*set_mac_eee)(struct dsa_switch *ds, int port, struct ethtool_eee *e);
	int (*get_mac_eee)(struct dsa_switch *ds, int port, struct ethtool_eee *e);
	int (*get_eeprom_len)(struct dsa_switch *ds);
	int (*get_eeprom)(struct dsa_switch *ds, struct ethtool_eeprom *eeprom, u8 *data);
	int (*set_eeprom)(struct dsa_switch *ds, struct ethtool_eeprom *eeprom, u8 *data);
	int (*get_regs_len)(struct dsa_switch *ds, int port);
	void (*get_regs)(struct dsa_switch *ds, int port, struct ethtool_regs *regs, void *p);
	int (*set_ageing_time)(struct dsa_switch *ds, unsigned int msecs);
	int (*port_bridge_join)(struct dsa_switch *ds, int port, struct net_device *bridge);
	void (*port_bridge_leave)(struct dsa_switch *ds, int port, struct net_device *bridge);
	void (*port_stp_state_set)(struct dsa_switch *ds, int port, u8 state);
	int (*port_stp_enable)(struct dsa_switch *ds, int port, bool enable);
	void (*port_fast_age)(struct dsa_switch *ds, int port);
	int (*port_bridge_flags)(struct dsa_switch *ds, int port, unsigned long flags);
	int (*port_vlan_filtering)(struct dsa_switch *ds, int port, bool vlan_filtering);
	int (*port_vlan_add)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_vlan *vlan);
	int (*port_vlan_del)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_vlan *vlan);
	int (*port_fdb_add)(struct dsa_switch *ds, int port, const unsigned char *addr, u16 vid);
	int (*port_fdb_del)(struct dsa_switch *ds, int port, const unsigned char *addr, u16 vid);
	int (*port_fdb_dump)(struct dsa_switch *ds, int port, dsa_fdb_dump_cb_t *cb, void *data);
	int (*port_mdb_prepare)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb);
	void (*port_mdb_add)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb);
	int (*port_mdb_del)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb);
	int (*get_rxnfc)(struct dsa_switch *ds, int port, struct ethtool_rxnfc *nfc, u32 *rule_locs);
	int (*set_rxnfc)(struct dsa_switch *ds, int port, struct ethtool_rxnfc *nfc);
	int (*port_mirror_add)(struct dsa_switch *ds, int port, struct dsa_mall_mirror_tc_entry *mirror,
			       bool ingress);
	void (*port_mirror_del)(struct dsa_switch *ds, int port, struct dsa_mall_mirror_tc_entry *mirror);
	int (*crosschip_bridge_join)(struct dsa_switch *ds, int sw_index, int port, struct net_device *br);
	void (*crosschip_bridge_leave)(struct dsa_switch *ds, int sw_index, int port, struct net_device *br);
	int (*port_hwtstamp_get)(struct dsa_switch *ds, int port, struct ifreq *ifr);
	int (*port_hwtstamp_set)(struct dsa_switch *ds, int port, struct ifreq *ifr);
	bool (*port_txtstamp)(struct dsa_switch *ds, int port, struct sk_buff *clone, unsigned int type);
	bool (*port_rxtstamp)(struct dsa_switch *ds, int port, struct sk_buff *skb, unsigned int type);
	void (*port_loop_detected)(struct dsa_switch *ds, const u8 *payload, int port);
};

struct dsa_switch *dsa_switch_alloc(struct device *dev, size_t n);
int dsa_register_switch(struct dsa_switch *ds);
void dsa_unregister_switch(struct dsa_switch *ds);
void dsa_port_phylink_mac_change(struct dsa_switch *ds, int port, bool up);

#endif
